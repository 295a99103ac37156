/*
 * Builds gzip-compressed, pax-restricted tar archives from a list of ArchiveEntry values, made by
 * the small factory functions or by hand. write_tar_gz opens the output file, then for each entry
 * sets its name, permission bits and type, writes the header and, for a regular file with content,
 * its bytes. The first failure stops all later entries, but the writer is still closed and freed.
 */
#pragma once

// Writes .tar.gz archives entry by entry, also entries no honest packer makes (names that
// climb out, absolute names, links pointing out), for tests of unpacking.

#include <archive.h>
#include <archive_entry.h>

#include <filesystem>
#include <string>
#include <vector>

namespace quillon::testing {

struct ArchiveEntry {
    // Fifo has no factory function, so a test builds it directly, for example {"pipe",
    // ArchiveEntry::Kind::Fifo}.
    enum class Kind { File, Folder, Symlink, Hardlink, Fifo };
    std::string name;
    Kind kind = Kind::File;
    std::string content;  // a file's bytes, or a link's target
    int mode = 0644;
};

inline ArchiveEntry file_entry(std::string name, std::string content, int mode = 0644) {
    return {std::move(name), ArchiveEntry::Kind::File, std::move(content), mode};
}
inline ArchiveEntry folder_entry(std::string name) {
    return {std::move(name), ArchiveEntry::Kind::Folder, {}, 0755};
}
inline ArchiveEntry symlink_entry(std::string name, std::string target) {
    return {std::move(name), ArchiveEntry::Kind::Symlink, std::move(target), 0777};
}
inline ArchiveEntry hardlink_entry(std::string name, std::string target) {
    return {std::move(name), ArchiveEntry::Kind::Hardlink, std::move(target), 0644};
}

// True when the archive was written.
inline bool write_tar_gz(const std::filesystem::path& path, const std::vector<ArchiveEntry>& entries) {
    archive* out = archive_write_new();
    archive_write_add_filter_gzip(out);
    archive_write_set_format_pax_restricted(out);
    bool ok = archive_write_open_filename(out, path.c_str()) == ARCHIVE_OK;
    for (const ArchiveEntry& e : entries) {
        // Checked before each entry, so a failed open writes no entries and a failed entry ends
        // the loop.
        if (!ok) break;
        archive_entry* entry = archive_entry_new();
        archive_entry_set_pathname(entry, e.name.c_str());
        archive_entry_set_perm(entry, static_cast<mode_t>(e.mode));
        switch (e.kind) {
            case ArchiveEntry::Kind::File:
                archive_entry_set_filetype(entry, AE_IFREG);
                archive_entry_set_size(entry, static_cast<la_int64_t>(e.content.size()));
                break;
            case ArchiveEntry::Kind::Folder:
                archive_entry_set_filetype(entry, AE_IFDIR);
                break;
            case ArchiveEntry::Kind::Symlink:
                archive_entry_set_filetype(entry, AE_IFLNK);
                archive_entry_set_symlink(entry, e.content.c_str());
                break;
            case ArchiveEntry::Kind::Hardlink:
                // A hard link keeps the regular-file type but gets no size, so only its header is
                // written; the target below names the entry it links to.
                archive_entry_set_filetype(entry, AE_IFREG);
                archive_entry_set_hardlink(entry, e.content.c_str());
                break;
            case ArchiveEntry::Kind::Fifo:
                archive_entry_set_filetype(entry, AE_IFIFO);
                break;
        }
        ok = archive_write_header(out, entry) == ARCHIVE_OK;
        // An empty file gets only its header, with size zero.
        if (ok && e.kind == ArchiveEntry::Kind::File && !e.content.empty()) {
            // A short write counts as a failure, just like an error return.
            ok = archive_write_data(out, e.content.data(), e.content.size()) ==
                 static_cast<la_ssize_t>(e.content.size());
        }
        archive_entry_free(entry);
    }
    // The close is on the left so it runs even when ok is already false; with the operands
    // swapped, any earlier failure would skip closing.
    ok = archive_write_close(out) == ARCHIVE_OK && ok;
    archive_write_free(out);
    return ok;
}

}  // namespace quillon::testing
