/*
 * Writes gzip-compressed tar archives through libarchive, which is loaded at run time on first use
 * and bound into a table of function pointers. Open loads that table once per process, then
 * creates and configures a writer on the given descriptor. Add writes one header and the file's
 * content per call, and Close finishes the stream. State holds the library table, the archive
 * handle and whether Close has already run.
 */
#include "base/tar_gz_writer.hpp"

#include <archive.h>
#include <archive_entry.h>

#include "base/dynamic_library.hpp"
#include "base/files.hpp"

namespace kel {

// libarchive and its compression libraries are loaded only when a bundle is packed.
// (Outside the anonymous namespace: TarGzWriter::State holds one.)
struct ArchiveLibrary {
    // Each pointer has the exact type of the libarchive function it is bound to, so calls through
    // it are checked like direct calls.
    decltype(&archive_write_new) write_new = nullptr;
    decltype(&archive_write_add_filter_gzip) add_filter_gzip = nullptr;
    decltype(&archive_write_set_format_pax_restricted) set_format_pax_restricted = nullptr;
    decltype(&archive_write_set_bytes_in_last_block) set_bytes_in_last_block = nullptr;
    decltype(&archive_write_open_fd) open_fd = nullptr;
    decltype(&archive_write_header) write_header = nullptr;
    decltype(&archive_write_data) write_data = nullptr;
    decltype(&archive_write_close) write_close = nullptr;
    decltype(&archive_write_free) write_free = nullptr;
    decltype(&archive_error_string) error_string = nullptr;
    decltype(&archive_entry_new) entry_new = nullptr;
    decltype(&archive_entry_free) entry_free = nullptr;
    decltype(&archive_entry_copy_stat) entry_copy_stat = nullptr;
    decltype(&archive_entry_set_pathname) entry_set_pathname = nullptr;
    // Empty when every symbol was bound; otherwise Open returns it as the error.
    std::string loadError;
};

namespace {

const ArchiveLibrary& LoadArchiveLibrary() {
    // The static is initialised once per process, so a failed load is remembered and every later
    // Open fails with the same message without trying again.
    static const ArchiveLibrary library = [] {
        ArchiveLibrary loaded;
        loaded.loadError = LoadLibrary("libarchive.so.13", "archive", [&](void* handle) {
            // The && chain stops at the first symbol that cannot be bound, leaving the remaining
            // pointers null.
            return BindSymbol(handle, "archive_write_new", loaded.write_new) &&
                   BindSymbol(handle, "archive_write_add_filter_gzip", loaded.add_filter_gzip) &&
                   BindSymbol(handle, "archive_write_set_format_pax_restricted", loaded.set_format_pax_restricted) &&
                   BindSymbol(handle, "archive_write_set_bytes_in_last_block", loaded.set_bytes_in_last_block) &&
                   BindSymbol(handle, "archive_write_open_fd", loaded.open_fd) &&
                   BindSymbol(handle, "archive_write_header", loaded.write_header) &&
                   BindSymbol(handle, "archive_write_data", loaded.write_data) &&
                   BindSymbol(handle, "archive_write_close", loaded.write_close) &&
                   BindSymbol(handle, "archive_write_free", loaded.write_free) &&
                   BindSymbol(handle, "archive_error_string", loaded.error_string) &&
                   BindSymbol(handle, "archive_entry_new", loaded.entry_new) &&
                   BindSymbol(handle, "archive_entry_free", loaded.entry_free) &&
                   BindSymbol(handle, "archive_entry_copy_stat", loaded.entry_copy_stat) &&
                   BindSymbol(handle, "archive_entry_set_pathname", loaded.entry_set_pathname);
        });
        return loaded;
    }();
    return library;
}

}  // namespace

// lib refers to the process-wide table, which lives for the rest of the program; closed keeps
// Close from finishing the archive twice.
struct TarGzWriter::State {
    const ArchiveLibrary& lib;
    archive* handle = nullptr;
    bool closed = false;

    Error LastError(const char* fallback) const {
        const char* text = lib.error_string(handle);
        // Falls back to the given text when libarchive has no message for the handle.
        return Error(text != nullptr ? text : fallback);
    }
};

TarGzWriter::TarGzWriter(std::unique_ptr<State> state) : state_(std::move(state)) {}
TarGzWriter::TarGzWriter(TarGzWriter&&) noexcept = default;
TarGzWriter& TarGzWriter::operator=(TarGzWriter&&) noexcept = default;

TarGzWriter::~TarGzWriter() {
    // A moved-from writer has no state, and a writer whose handle was never created has nothing to
    // free.
    if (state_ && state_->handle != nullptr) state_->lib.write_free(state_->handle);
}

Result<TarGzWriter> TarGzWriter::Open(int fd) {
    const ArchiveLibrary& lib = LoadArchiveLibrary();
    if (!lib.loadError.empty()) return Fail(lib.loadError);
    auto state = std::make_unique<State>(State{lib});
    state->handle = lib.write_new();
    if (state->handle == nullptr) return Fail("cannot create an archive writer");
    // From here on the writer owns the handle, so each failure below frees it through the
    // destructor.
    TarGzWriter writer(std::move(state));
    archive* a = writer.state_->handle;
    if (lib.add_filter_gzip(a) != ARCHIVE_OK || lib.set_format_pax_restricted(a) != ARCHIVE_OK ||
        lib.set_bytes_in_last_block(a, 1) != ARCHIVE_OK || lib.open_fd(a, fd) != ARCHIVE_OK) {
        return Fail(writer.state_->LastError("cannot start the archive"));
    }
    return writer;
}

Status TarGzWriter::Add(const std::string& name, const struct stat& info, int contentFd) {
    const ArchiveLibrary& lib = state_->lib;
    archive_entry* entry = lib.entry_new();
    if (entry == nullptr) return Fail("cannot create an archive entry");
    lib.entry_copy_stat(entry, &info);
    lib.entry_set_pathname(entry, name.c_str());
    const int header = lib.write_header(state_->handle, entry);
    // The entry is freed on both paths, before the header result is checked.
    lib.entry_free(entry);
    if (header != ARCHIVE_OK) return Fail(state_->LastError("cannot write an archive header").Wrap(name));
    if (contentFd < 0) return {};
    // Content goes in 256 KiB chunks. A write that accepts fewer bytes than the chunk fails the
    // entry with the archive's message, wrapped with the entry's name.
    return ReadChunks(contentFd, name, 256 * 1024, [&](std::string_view chunk) -> Status {
        if (lib.write_data(state_->handle, chunk.data(), chunk.size()) != static_cast<la_ssize_t>(chunk.size())) {
            return Fail(state_->LastError("cannot write archive data").Wrap(name));
        }
        return {};
    });
}

Status TarGzWriter::Close() {
    if (state_->closed) return {};
    // The writer is marked closed before finishing, so a failed close is not attempted again.
    state_->closed = true;
    if (state_->lib.write_close(state_->handle) != ARCHIVE_OK)
        return Fail(state_->LastError("cannot finish the archive"));
    return {};
}

}  // namespace kel
