#pragma once

#include "util/rml/ResourceStore.h"

#include <Rml/FileInterface.h>

namespace velk::util::rml {

/** The document engine's file interface: every document, template, style sheet, font and image
    the engine or the render interface reads comes from the resource store it owns. `Length` and
    `LoadFile` are the engine's defaults, built on the operations below.

    Threads: the engine calls it on the message thread; `store()` may be used from any thread
    (the service adds resources from its task thread). */
class FileInterface final : public Rml::FileInterface {
public:
    FileInterface();
    ~FileInterface() override;

    /** `ResourceStore::open`: a handle, or 0. */
    Rml::FileHandle Open(const Rml::String& path) override;
    void Close(Rml::FileHandle file) override;
    size_t Read(void* buffer, size_t size, Rml::FileHandle file) override;
    bool Seek(Rml::FileHandle file, long offset, int origin) override;
    size_t Tell(Rml::FileHandle file) override;

    [[nodiscard]] ResourceStore& store() noexcept { return m_store; }

private:
    ResourceStore m_store;
};

} // namespace velk::util::rml
