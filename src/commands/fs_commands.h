#pragma once

namespace quillon {

class CommandTable;

// The remote file commands (fs_home, fs_list, fs_mkdir, fs_rename, fs_delete), transfers
// (fs_download, fs_upload, fs_upload_tree, fs_download_tree, fs_copy), opening and editing
// copies (fs_open, fs_edit, fs_edit_resolve, drag_out_folder) and local_is_dir.
void register_fs_commands(CommandTable& table);

}  // namespace quillon
