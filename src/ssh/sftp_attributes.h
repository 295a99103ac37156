#pragma once

#include <cstdint>
#include <optional>
#include <string>

namespace quillon {

// Bits of `SftpAttributes::flags`: which values the server sent.
inline constexpr std::uint32_t sftp_attr_size = 0x00000001;
inline constexpr std::uint32_t sftp_attr_uidgid = 0x00000002;
inline constexpr std::uint32_t sftp_attr_permissions = 0x00000004;
inline constexpr std::uint32_t sftp_attr_acmodtime = 0x00000008;
inline constexpr std::uint32_t sftp_attr_extended = 0x80000000;

// The file attributes of SFTP protocol version 3 (ATTRS), as the SFTP client decodes them.
// A value is meaningful only when its bit is set in `flags`; the extended pairs of
// `sftp_attr_extended` are not kept.
struct SftpAttributes {
    std::uint32_t flags = 0;
    std::uint64_t size = 0;         // sftp_attr_size
    std::uint32_t uid = 0;          // sftp_attr_uidgid
    std::uint32_t gid = 0;          // sftp_attr_uidgid
    std::uint32_t permissions = 0;  // sftp_attr_permissions: file type and mode bits
    std::uint32_t atime = 0;        // sftp_attr_acmodtime
    std::uint32_t mtime = 0;        // sftp_attr_acmodtime

    // Owner and group names are not part of version 3 attributes; a client that learns them
    // (for example from the long name of a directory entry) may set them.
    std::optional<std::string> user_name;
    std::optional<std::string> group_name;

    bool has(std::uint32_t flag) const { return (flags & flag) != 0; }
};

}  // namespace quillon
