/*
 * Packs and unpacks ZIP archives entirely in memory by giving minizip file callbacks over one
 * MemoryFile. The opaque pointer set in memory_functions comes back as the stream of every
 * callback, so open just returns it, and read, write, seek and tell all move one position over one
 * string. write_archive deflates each entry into a fresh buffer and returns its bytes.
 * read_archive copies the input, walks the list of files, checks each name, the entry count and
 * the sizes against the limits, then reads each entry whole with read_current. The MemoryFile must
 * outlive the zip or unzip handle, so both live in the same function.
 */
#include "mpcdi/archive.h"

#include <minizip/unzip.h>
#include <minizip/zip.h>

#include <algorithm>
#include <cstring>
#include <set>

#include "base/quoted.h"

namespace lumivane::mpcdi {
namespace {

// A growable byte buffer minizip reads from and writes to through its file functions.
struct MemoryFile {
    std::string bytes;
    // Read and write offset into bytes; seek_memory keeps it at most bytes.size().
    std::size_t position = 0;
};

// The name and mode are ignored, so the "memory" name the callers pass is never used; the stream
// is the MemoryFile itself.
voidpf ZCALLBACK open_memory(voidpf opaque, const void*, int) {
    return opaque;
}

uLong ZCALLBACK read_memory(voidpf, voidpf stream, void* buffer, uLong size) {
    auto& file = *static_cast<MemoryFile*>(stream);
    // Clamps to the bytes left after position, so a position at or past the end gives zero rather
    // than an underflowed difference; for example size 10, position 8 and a request of 5 copy 2.
    const std::size_t count =
        std::min<std::size_t>(size, file.bytes.size() - std::min(file.position, file.bytes.size()));
    if (count > 0)
        std::memcpy(buffer, file.bytes.data() + file.position, count);
    file.position += count;
    return static_cast<uLong>(count);
}

uLong ZCALLBACK write_memory(voidpf, voidpf stream, const void* buffer, uLong size) {
    auto& file = *static_cast<MemoryFile*>(stream);
    // A write past the end grows the string, while a write after seeking back overwrites in place.
    if (file.position + size > file.bytes.size())
        file.bytes.resize(file.position + size);
    std::memcpy(file.bytes.data() + file.position, buffer, size);
    file.position += size;
    return size;
}

ZPOS64_T ZCALLBACK tell_memory(voidpf, voidpf stream) {
    return static_cast<MemoryFile*>(stream)->position;
}

long ZCALLBACK seek_memory(voidpf, voidpf stream, ZPOS64_T offset, int origin) {
    auto& file = *static_cast<MemoryFile*>(stream);
    ZPOS64_T base = 0;
    if (origin == ZLIB_FILEFUNC_SEEK_CUR)
        base = file.position;
    if (origin == ZLIB_FILEFUNC_SEEK_END)
        base = file.bytes.size();
    // Refuses any target past the end without computing base + offset first, so the sum cannot
    // overflow; for example size 100, SEEK_CUR from 90 with offset 20 fails because 90 > 80, while
    // seeking exactly to the end succeeds.
    if (offset > file.bytes.size() || base > file.bytes.size() - offset)
        return -1;
    file.position = static_cast<std::size_t>(base + offset);
    return 0;
}

// Nothing to release: the MemoryFile belongs to the caller.
int ZCALLBACK close_memory(voidpf, voidpf) {
    return 0;
}
// The memory stream keeps no error state.
int ZCALLBACK error_memory(voidpf, voidpf) {
    return 0;
}

// The returned table points at `file`, which must stay alive and unmoved while minizip uses the
// table.
zlib_filefunc64_def memory_functions(MemoryFile& file) {
    zlib_filefunc64_def functions{};
    functions.zopen64_file = open_memory;
    functions.zread_file = read_memory;
    functions.zwrite_file = write_memory;
    functions.ztell64_file = tell_memory;
    functions.zseek64_file = seek_memory;
    functions.zclose_file = close_memory;
    functions.zerror_file = error_memory;
    functions.opaque = &file;
    return functions;
}

// Either slash counts, so Windows-style paths are caught as well.
bool in_folder(const std::string& name) {
    return name.find('/') != std::string::npos || name.find('\\') != std::string::npos;
}

// Reads the current entry whole; false when it is damaged or not the size it declares.
bool read_current(unzFile archive, std::string& bytes) {
    if (unzOpenCurrentFile(archive) != UNZ_OK)
        return false;
    std::size_t filled = 0;
    int got = 0;
    // An empty entry skips the loop with got still 0. Reads go in chunks of at most 1 MiB (1u <<
    // 20) because the read length is unsigned.
    while (filled < bytes.size()) {
        const auto chunk =
            static_cast<unsigned>(std::min<std::size_t>(bytes.size() - filled, 1u << 20));
        got = unzReadCurrentFile(archive, bytes.data() + filled, chunk);
        if (got <= 0)
            break;
        filled += static_cast<std::size_t>(got);
    }
    char extra = 0;
    // Also demands one further read that returns 0, so an entry holding more data than its
    // declared size is refused as well as one holding less.
    const bool at_end =
        got >= 0 && filled == bytes.size() && unzReadCurrentFile(archive, &extra, 1) == 0;
    // Closing checks the CRC once the whole entry was read.
    const bool closed = unzCloseCurrentFile(archive) == UNZ_OK;
    return at_end && closed;
}

}  // namespace

// Entries of 0xffffffff bytes or more are opened with the zip64 flag. The first failed open, write
// or close stops the loop.
Result<std::string> write_archive(const std::vector<ArchiveEntry>& entries) {
    MemoryFile file;
    zlib_filefunc64_def functions = memory_functions(file);
    zipFile archive = zipOpen2_64("memory", APPEND_STATUS_CREATE, nullptr, &functions);
    if (!archive)
        return make_error("the archive could not be started");
    bool written = true;
    for (const ArchiveEntry& entry : entries) {
        zip_fileinfo info{};
        written = zipOpenNewFileInZip64(archive, entry.name.c_str(), &info, nullptr, 0, nullptr, 0,
                                        nullptr, Z_DEFLATED, Z_DEFAULT_COMPRESSION,
                                        entry.bytes.size() >= 0xffffffffu) == ZIP_OK &&
                  zipWriteInFileInZip(archive, entry.bytes.data(),
                                      static_cast<unsigned>(entry.bytes.size())) == ZIP_OK &&
                  zipCloseFileInZip(archive) == ZIP_OK;
        if (!written)
            break;
    }
    // zipClose runs even after a failure so the handle is always freed, and either failure gives
    // the same error.
    if (zipClose(archive, nullptr) != ZIP_OK || !written)
        return make_error("the archive could not be written");
    // The buffer is moved out, since file is not used again.
    return std::move(file.bytes);
}

Result<std::vector<ArchiveEntry>> read_archive(std::string_view bytes, std::size_t max_entries,
                                               std::uint64_t max_bytes) {
    // The input is copied because the callbacks read from the MemoryFile's own string.
    MemoryFile file{std::string(bytes), 0};
    zlib_filefunc64_def functions = memory_functions(file);
    unzFile archive = unzOpen2_64("memory", &functions);
    if (!archive)
        return make_error("is not a ZIP archive");
    std::vector<ArchiveEntry> entries;
    std::set<std::string> names;
    std::uint64_t total = 0;
    // Every early return goes through fail, so the unzip handle is closed on each path.
    auto fail = [&](std::string text) -> Result<std::vector<ArchiveEntry>> {
        unzClose(archive);
        return make_error(std::move(text));
    };
    // Only UNZ_END_OF_LIST_OF_FILE ends the walk normally; any other status that is not UNZ_OK
    // counts as a damaged list.
    for (int status = unzGoToFirstFile(archive); status != UNZ_END_OF_LIST_OF_FILE;
         status = unzGoToNextFile(archive)) {
        if (status != UNZ_OK)
            return fail("has a damaged list of files");
        unz_file_info64 info{};
        char name[256] = {};
        // Names are read into 255 characters plus a terminator, and a longer stored name
        // (size_filename of 256 or more) is refused rather than cut short.
        if (unzGetCurrentFileInfo64(archive, &info, name, sizeof name - 1, nullptr, 0, nullptr,
                                    0) != UNZ_OK ||
            info.size_filename >= sizeof name)
            return fail("has a damaged list of files");
        ArchiveEntry entry{name, {}};
        if (in_folder(entry.name))
            return fail("holds a folder (" + quoted_in_message(entry.name) +
                        "); every file must be at the top");
        if (!names.insert(entry.name).second)
            return fail("holds " + quoted_in_message(entry.name) + " twice");
        // This is tested before the entry is added, so exactly max_entries entries pass and a
        // max_entries of 0 refuses any entry.
        if (entries.size() == max_entries)
            return fail("holds more files than this program takes");
        total += info.uncompressed_size;
        // The single-entry test also catches a declared size so large that adding it wraps total
        // round to a small value.
        if (info.uncompressed_size > max_bytes || total > max_bytes)
            return fail("is larger than this program takes");
        // The buffer is sized from the declared size; read_current then confirms that the data
        // really has that length.
        entry.bytes.resize(static_cast<std::size_t>(info.uncompressed_size));
        if (!read_current(archive, entry.bytes))
            return fail("has a damaged file (" + quoted_in_message(entry.name) + ")");
        entries.push_back(std::move(entry));
    }
    unzClose(archive);
    return entries;
}

}  // namespace lumivane::mpcdi
