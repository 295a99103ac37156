/*
 * Checks and unpacks an update archive with libarchive. entry_path_inside and link_stays_inside
 * work only on slash-separated text, splitting names with parts_of and rebuilding them with
 * joined. unpack_archive runs each header through these checks, then hands the entry, renamed to
 * an absolute path under the destination, to libarchive's disk writer. The first entry sets the
 * top folder's name in `top`, and that name is held for the whole loop, so every later entry must
 * share it. A scope guard removes the destination on every early return and is disarmed only after
 * the writer closes.
 */
#include "platform/safe_unpack.h"

#include <archive.h>
#include <archive_entry.h>

#include <memory>
#include <system_error>
#include <vector>

namespace quillon {

namespace {

// Splits on '/' and drops empty and "." parts, so "a//./b/" gives {"a","b"} and "" or "/" give
// none. ".." is kept for the callers to judge.
std::vector<std::string> parts_of(std::string_view path) {
    std::vector<std::string> parts;
    std::size_t start = 0;
    while (start <= path.size()) {
        const auto end = path.find('/', start);
        const auto part =
            path.substr(start, end == std::string_view::npos ? std::string_view::npos : end - start);
        if (!part.empty() && part != ".") parts.emplace_back(part);
        if (end == std::string_view::npos) break;
        start = end + 1;
    }
    return parts;
}

// Rejoins the parts from index `from` with single slashes. When `from` equals the count the result
// is "", which callers read as the top folder itself.
std::string joined(const std::vector<std::string>& parts, std::size_t from) {
    std::string out;
    for (std::size_t i = from; i < parts.size(); ++i) {
        if (!out.empty()) out += '/';
        out += parts[i];
    }
    return out;
}

// Deleters for unique_ptr, so the reader and the writer are freed on every return path.
struct ReadCloser {
    void operator()(archive* a) const { archive_read_free(a); }
};
struct WriteCloser {
    void operator()(archive* a) const { archive_write_free(a); }
};

std::string in_quotes(std::string_view name) { return "\"" + std::string(name) + "\""; }

}  // namespace

// Example with `top` empty: "pkg/./bin//x" splits into {"pkg","bin","x"}, sets `top` to "pkg" and
// returns "bin/x", while "pkg/" returns "". A later "other/y" then fails because `top` is already
// "pkg".
Result<std::string> entry_path_inside(std::string_view name, std::string& top) {
    if (name.empty()) return fail("the update archive holds an entry without a name");
    // A backslash anywhere, or a colon as the second character (a drive letter), counts as
    // absolute as well, so such names are refused on Linux too.
    if (name.front() == '/' || name.find('\\') != std::string_view::npos ||
        (name.size() > 1 && name[1] == ':')) {
        return fail("the update archive's entry " + in_quotes(name) + " has an absolute path");
    }
    const auto parts = parts_of(name);
    for (const std::string& part : parts) {
        if (part == "..")
            return fail("the update archive's entry " + in_quotes(name) + " climbs out of its folder");
    }
    // Names such as "." or "//" leave no parts after splitting.
    if (parts.empty()) return fail("the update archive's entry " + in_quotes(name) + " names no file");
    // Only the first accepted entry sets `top`, so the caller must pass the same string for every
    // entry of one archive.
    if (top.empty()) top = parts.front();
    if (parts.front() != top) {
        return fail("the update archive's entry " + in_quotes(name) + " is outside its folder " +
                    in_quotes(top));
    }
    return joined(parts, 1);
}

// Walks the target's parts from the folder that holds the link, popping on ".." and pushing
// otherwise, and refuses as soon as a step would go above the top folder. Example: link "bin/x" to
// "../lib/y" starts at {"bin"}, pops to {} and ends at {"lib","y"}, which stays inside. Link "x"
// to "../y" starts at {} and fails at the first "..".
bool link_stays_inside(std::string_view link_path, std::string_view target) {
    if (target.empty() || target.front() == '/' || target.find('\\') != std::string_view::npos) return false;
    auto where = parts_of(link_path);
    if (where.empty()) return false;  // the folder itself is no link
    where.pop_back();                 // relative to the folder the link lies in
    for (const std::string& part : parts_of(target)) {
        if (part == "..") {
            if (where.empty()) return false;
            where.pop_back();
        } else {
            where.push_back(part);
        }
    }
    return true;
}

Result<void> unpack_archive(const std::filesystem::path& archive_path, const std::filesystem::path& wanted) {
    std::error_code ec;
    // A real path: the writer below refuses to write through symbolic links.
    const std::filesystem::path destination = std::filesystem::weakly_canonical(wanted, ec);
    if (ec) return fail("cannot find the folder for the update: " + ec.message());
    // The destination must be new, so the cleanup below can only ever remove what this call
    // created.
    if (std::filesystem::exists(destination, ec)) return fail("the unpacking folder exists already");
    if (!std::filesystem::create_directory(destination, ec)) {
        return fail("cannot create the folder for the update: " + ec.message());
    }
    // Whatever goes wrong below, the half-unpacked folder goes too.
    struct Cleanup {
        const std::filesystem::path& path;
        bool keep = false;
        ~Cleanup() {
            if (keep) return;
            std::error_code ignored;
            std::filesystem::remove_all(path, ignored);
        }
    } cleanup{destination};

    std::unique_ptr<archive, ReadCloser> in(archive_read_new());
    // Every compression filter is accepted, but only the tar and zip formats.
    archive_read_support_filter_all(in.get());
    archive_read_support_format_tar(in.get());
    archive_read_support_format_zip(in.get());
    // The archive is read in blocks of 65536 bytes.
    if (archive_read_open_filename(in.get(), archive_path.c_str(), 1 << 16) != ARCHIVE_OK) {
        return fail(std::string("the update archive cannot be read: ") + archive_error_string(in.get()));
    }
    std::unique_ptr<archive, WriteCloser> out(archive_write_disk_new());
    // libarchive's own guards as well (each entry is also checked here first); entries are
    // written under `destination` by absolute names, made here from checked relative ones.
    archive_write_disk_set_options(out.get(), ARCHIVE_EXTRACT_SECURE_NODOTDOT |
                                                  ARCHIVE_EXTRACT_SECURE_SYMLINKS | ARCHIVE_EXTRACT_PERM |
                                                  ARCHIVE_EXTRACT_TIME | ARCHIVE_EXTRACT_NO_OVERWRITE);

    // `top` starts empty and is filled by the first entry. `any` records whether at least one
    // entry passed the checks.
    std::string top;
    bool any = false;
    for (;;) {
        archive_entry* entry = nullptr;
        const int status = archive_read_next_header(in.get(), &entry);
        if (status == ARCHIVE_EOF) break;
        // ARCHIVE_WARN is tolerated. Any other status besides OK ends the unpack, and the guard
        // removes what was written so far.
        if (status != ARCHIVE_OK && status != ARCHIVE_WARN) {
            return fail(std::string("the update archive is damaged: ") + archive_error_string(in.get()));
        }
        const char* raw_name = archive_entry_pathname(entry);
        const std::string name = raw_name ? raw_name : "";
        auto inside = entry_path_inside(name, top);
        if (!inside) return std::move(inside).take_error();
        const std::filesystem::path target = inside->empty() ? destination : destination / *inside;

        // A hard link's target is an archive name, so it gets the same path check and is rewritten
        // to its absolute place under `destination`. A target that is the top folder itself is
        // refused.
        if (const char* hardlink = archive_entry_hardlink(entry)) {
            auto link_inside = entry_path_inside(hardlink, top);
            if (!link_inside || link_inside->empty()) {
                return fail("the update archive's link " + in_quotes(name) + " points out of its folder");
            }
            archive_entry_set_hardlink(entry, (destination / *link_inside).c_str());
        } else {
            // Only regular files, folders and symbolic links pass; devices, fifos and sockets fail
            // here.
            switch (archive_entry_filetype(entry)) {
                case AE_IFREG:
                case AE_IFDIR:
                    break;
                case AE_IFLNK: {
                    const char* link = archive_entry_symlink(entry);
                    // `*inside` is the link's path below the top folder, which is the base that
                    // link_stays_inside resolves against.
                    if (!link || !link_stays_inside(*inside, link)) {
                        return fail("the update archive's link " + in_quotes(name) +
                                    " points out of its folder");
                    }
                    break;
                }
                default:
                    return fail("the update archive's entry " + in_quotes(name) +
                                " is not a file, folder or link");
            }
        }
        // The entry for the top folder itself (an empty inside path) must be a folder, so a file
        // or link named only by the top name fails.
        if (inside->empty() && archive_entry_filetype(entry) != AE_IFDIR) {
            return fail("the update archive's entry " + in_quotes(name) + " is not in a folder");
        }
        // Counted before the skip below, so an archive that holds only its top folder does not
        // count as empty.
        any = true;
        if (inside->empty()) continue;  // the top folder is `destination`, made above
        archive_entry_set_pathname(entry, target.c_str());
        if (archive_write_header(out.get(), entry) != ARCHIVE_OK) {
            return fail("cannot unpack " + in_quotes(name) + ": " + archive_error_string(out.get()));
        }
        // Entries of size zero skip the copy loop.
        if (archive_entry_size(entry) > 0) {
            const void* block = nullptr;
            size_t size = 0;
            la_int64_t offset = 0;
            for (;;) {
                // Each block is written at the offset the reader reports for it.
                const int read = archive_read_data_block(in.get(), &block, &size, &offset);
                if (read == ARCHIVE_EOF) break;
                if (read != ARCHIVE_OK && read != ARCHIVE_WARN) {
                    return fail(std::string("the update archive is damaged: ") +
                                archive_error_string(in.get()));
                }
                if (archive_write_data_block(out.get(), block, size, offset) != ARCHIVE_OK) {
                    return fail("cannot unpack " + in_quotes(name) + ": " + archive_error_string(out.get()));
                }
            }
        }
        if (archive_write_finish_entry(out.get()) != ARCHIVE_OK) {
            return fail("cannot unpack " + in_quotes(name) + ": " + archive_error_string(out.get()));
        }
    }
    // Reached with no accepted entry only when the archive had no entries at all. The guard then
    // removes the empty destination.
    if (!any) return fail("the update archive is empty");
    if (archive_write_close(out.get()) != ARCHIVE_OK) {
        return fail(std::string("cannot finish unpacking the update: ") + archive_error_string(out.get()));
    }
    // Disarmed only after archive_write_close has succeeded, so a failure while finishing also
    // removes the folder.
    cleanup.keep = true;
    return {};
}

}  // namespace quillon
