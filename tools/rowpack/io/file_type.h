// Tells image files apart by their first bytes, never by their names.

#ifndef ROWPACK_TOOL_FILE_TYPE_H
#define ROWPACK_TOOL_FILE_TYPE_H

#include <cstddef>
#include <cstring>
#include <string>

namespace rowpack_tool {

enum class FileType { Tiff, Png, Pnm, Jpeg, Gif, Unknown };

// Looks at up to the first 8 bytes of a file (`n` of them are at `p`).
inline FileType sniffFileType(const unsigned char* p, std::size_t n) {
    if (n >= 4 && (std::memcmp(p, "II*\0", 4) == 0 || std::memcmp(p, "MM\0*", 4) == 0 ||
                   std::memcmp(p, "II+\0", 4) == 0 || std::memcmp(p, "MM\0+", 4) == 0))
        return FileType::Tiff;
    if (n >= 8 && std::memcmp(p, "\x89PNG\r\n\x1a\n", 8) == 0) return FileType::Png;
    if (n >= 2 && p[0] == 'P' && p[1] >= '1' && p[1] <= '7') return FileType::Pnm;
    if (n >= 3 && p[0] == 0xFF && p[1] == 0xD8 && p[2] == 0xFF) return FileType::Jpeg;
    if (n >= 4 && std::memcmp(p, "GIF8", 4) == 0) return FileType::Gif;
    return FileType::Unknown;
}

inline const char* fileTypeName(FileType t) {
    switch (t) {
    case FileType::Tiff: return "a TIFF file";
    case FileType::Png: return "a PNG image";
    case FileType::Pnm: return "a PNM image";
    case FileType::Jpeg: return "a JPEG image";
    case FileType::Gif: return "a GIF image";
    case FileType::Unknown: break;
    }
    return "not an image file rowpack knows";
}

// The message for a file of type `t` where `wanted` ("a TIFF file") was
// expected: "not a TIFF file (it looks like a PNG image)".
inline std::string notWanted(const char* wanted, FileType t) {
    std::string text = std::string("not ") + wanted;
    if (t != FileType::Unknown) text += std::string(" (it looks like ") + fileTypeName(t) + ")";
    return text;
}

}  // namespace rowpack_tool

#endif  // ROWPACK_TOOL_FILE_TYPE_H
