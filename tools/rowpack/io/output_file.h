// An output file that appears only when it is complete. The bytes go to an
// unnamed file in the target's directory (O_TMPFILE), which commit() links
// in, so that no signal, not even KILL, leaves a file behind while it is
// written. Where the file
// system cannot make one, a hidden temporary beside the target takes its
// place, and every catchable terminating signal removes it (any number of
// them, for outputs open on as many threads). A KILL can leave a hidden
// temporary (with O_TMPFILE only in the moment a finished file is renamed
// over an existing one): the next output made in that directory removes
// those that no live run holds locked.

#ifndef ROWPACK_TOOL_OUTPUT_FILE_H
#define ROWPACK_TOOL_OUTPUT_FILE_H

#include <cstdio>
#include <string>

namespace rowpack_tool {

class OutputFile {
public:
    // How bytes bound for standard output (or a FIFO or device) get there.
    enum class Delivery {
        Whole,   // assembled in a nameless temporary file, copied out by commit()
        Stream,  // written as they come (stream() is stdout or the target's; no fd())
    };

    // Creates the file in the target's directory. A symbolic link, as the
    // target, in a chain from it or in the path's directories, is followed
    // only where the kernel's protected_symlinks rule would allow it (the
    // link is the caller's or the directory owner's, or the directory is not
    // sticky and world-writable). An existing regular target must be one
    // the caller may write; its mode (and owner and group where allowed)
    // carry over to the new file. Throws BadInput for a directory or a link
    // not followed, Failure otherwise. `target` "-" is standard output, and
    // an existing target that is neither a regular file nor a directory (a
    // FIFO, a device, /dev/stdout) is opened and written in place; either is
    // delivered as `delivery` says, and refused (BadInput) when it is a
    // terminal.
    explicit OutputFile(const std::string& target, Delivery delivery = Delivery::Whole);

    // The target's name for messages ("standard output" for "-").
    const std::string& name() const { return path_; }

    // Removes the temporary file unless commit() succeeded.
    ~OutputFile();
    OutputFile(const OutputFile&) = delete;
    OutputFile& operator=(const OutputFile&) = delete;

    // The temporary file's descriptor, open for reading and writing.
    int fd() const { return fd_; }

    // A stdio stream over fd() (made on first use, owned here).
    std::FILE* stream();

    // Flushes and syncs the file, and puts it in place of the target. Throws
    // Failure, leaving no file behind.
    void commit();

private:
    void discard();
    void linkInPlace();
    void openInPlace(const std::string& target, Delivery delivery);
    std::FILE* placeStream();
    bool closePlace();  // false if closing an opened target failed

    std::string path_;
    std::string dir_;   // the target's directory, "" for the current one
    std::string base_;  // the target's name in it
    bool existed_ = false;
    bool unnamed_ = false;  // made with O_TMPFILE; temp_ is set only while it is linked in
    std::string temp_;
    int fd_ = -1;
    std::FILE* stream_ = nullptr;
    int slot_ = -1;  // where a signal finds a named temporary file to remove
    bool inPlace_ =
        false;  // written to placeFd_ (stdout, a FIFO or a device), not renamed into place
    int placeFd_ = -1;
    bool ownsPlace_ = false;  // placeFd_ was opened here (not stdout's)
    std::FILE* placeStream_ = nullptr;
    bool committed_ = false;
};

// Throws BadInput if standard output is a terminal: no image goes there.
void refuseTerminalOutput();

// True when `target` names an existing regular file (links followed): an
// output made before, complete, since outputs appear only when whole.
bool outputExists(const std::string& target);

// True when `target` is written in place rather than made anew: "-", or an
// existing file that is neither regular nor a directory (/dev/null, a FIFO,
// a device, /dev/stdout on a pipe).
bool writtenInPlace(const std::string& target);

// True when `target` is "-" or names the file standard output is open on.
bool isStandardOutput(const std::string& target);

// True when `a` and `b` name the same existing file.
bool sameFile(const std::string& a, const std::string& b);

}  // namespace rowpack_tool

#endif  // ROWPACK_TOOL_OUTPUT_FILE_H
