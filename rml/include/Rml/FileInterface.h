#pragma once

#include "Rml/Types.h"

namespace Rml {

/** How the engine reads documents, style sheets, templates, fonts and images. Installed with
    SetFileInterface before Initialise; owned by the caller, who keeps it alive until after
    Shutdown. Called on the engine's thread only. */
class FileInterface {
public:
    virtual ~FileInterface();

    /** Opens a file for reading by the name JoinPath produced; 0 when it cannot be opened. */
    virtual FileHandle Open(const String& path) = 0;
    /** Closes a handle Open returned. */
    virtual void Close(FileHandle file) = 0;
    /** Reads up to `size` bytes into `buffer`; returns the number read (0 at the end). */
    virtual size_t Read(void* buffer, size_t size, FileHandle file) = 0;
    /** Moves the read position: origin 0 from the start, 1 from the current position, 2 from the end. */
    virtual bool Seek(FileHandle file, long offset, int origin) = 0;
    /** The read position. */
    virtual size_t Tell(FileHandle file) = 0;

    /** The file's size in bytes: seeks to the end, reads the position and seeks back. */
    virtual size_t Length(FileHandle file);
    /** Reads a whole file into `out_data`; false (and `out_data` empty) when it cannot be opened
        or read completely. */
    virtual bool LoadFile(const String& path, String& out_data);
};

} // namespace Rml
