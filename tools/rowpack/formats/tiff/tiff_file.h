// A TIFF handle whose bytes go through our own I/O procedures, over a file
// descriptor or over memory, so that the same code reads files, the demo's
// in-memory TIFFs and fuzz inputs. libtiff's messages are caught per handle
// rather than printed.

#ifndef ROWPACK_TOOL_TIFF_FILE_H
#define ROWPACK_TOOL_TIFF_FILE_H

#include <tiffio.h>

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace rowpack_tool {

class InputFile;

class TiffFile {
public:
    // Opens `path` ("-" for standard input) for reading, as openInput does.
    // Throws BadInput when the file cannot be opened or libtiff does not take
    // it for a TIFF.
    static std::unique_ptr<TiffFile> openRead(const std::string& path);

    // Reads a TIFF from `in` (taken, read from its first byte): straight from
    // its file where that can seek, otherwise (a pipe, FIFO or character
    // device) from a Spool of it. Throws BadInput as openRead does.
    static std::unique_ptr<TiffFile> openInput(std::unique_ptr<InputFile> in);

    // A second reading handle on the same bytes (not for createInMemory's).
    std::unique_ptr<TiffFile> reopen() const;

    // Reads a TIFF from `size` bytes at `data` (borrowed; must outlive the
    // handle). Throws BadInput as openRead does.
    static std::unique_ptr<TiffFile> openMemory(const unsigned char* data, std::size_t size,
                                                const std::string& name);

    // Starts a new TIFF (BigTIFF if `big`) on `fd`, which is borrowed and must
    // be open for reading and writing. Throws Failure.
    static std::unique_ptr<TiffFile> createOnFd(int fd, const std::string& name, bool big);

    // Starts a new TIFF in `out` (borrowed). Throws Failure.
    static std::unique_ptr<TiffFile> createInMemory(std::vector<unsigned char>& out,
                                                    const std::string& name, bool big);

    // Closes the TIFF if finishWriting() has not.
    ~TiffFile();
    TiffFile(const TiffFile&) = delete;
    TiffFile& operator=(const TiffFile&) = delete;

    TIFF* tiff() const { return tif_; }
    const std::string& name() const { return name_; }

    // The first message libtiff reported on this handle, or "".
    const std::string& libtiffError() const { return libtiffError_; }

    // The first warning of a decoder on this handle that its data ended
    // early or was damaged (libjpeg's "Premature end of JPEG file", the
    // fax decoders' "Premature EOL", ...), for which libtiff fills the
    // rest and reports success; or "".
    const std::string& damageWarning() const { return damageWarning_; }
    // Forgets it, before the first strip of an image is decoded (a warning
    // while the directory was read is not about its rows).
    void forgetDamageWarning() { damageWarning_.clear(); }

    // Why writing failed: the system's reason if a write fell short,
    // otherwise libtiff's message.
    std::string writeFailure() const;

    // Size of the underlying file in bytes.
    std::uint64_t size() const;

    // Copies up to `count` bytes at `offset` into `buffer`; returns how many
    // (fewer only at the end of the file or on a read error).
    std::size_t readAt(std::uint64_t offset, void* buffer, std::size_t count);

    // Writes the current page's directory and starts the next page's.
    // Throws Failure as finishWriting() does.
    void writePage();

    // Writes the directory and closes the TIFF. Throws Failure if libtiff or
    // the file reported any error while writing.
    void finishWriting();

private:
    struct Backend;
    TiffFile(std::unique_ptr<Backend> backend, std::string name);
    void open(const char* mode);
    static std::unique_ptr<TiffFile> reading(std::unique_ptr<Backend> backend,
                                             const std::string& name);
    static std::unique_ptr<TiffFile> writing(std::unique_ptr<Backend> backend,
                                             const std::string& name, bool big);

    std::unique_ptr<Backend> backend_;
    std::string name_;
    std::string libtiffError_;
    std::string damageWarning_;
    std::uint64_t pos_ = 0;
    TIFF* tif_ = nullptr;

    friend struct TiffProcs;
};

}  // namespace rowpack_tool

#endif  // ROWPACK_TOOL_TIFF_FILE_H
