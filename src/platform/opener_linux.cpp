// The desktop's associations through GIO, which reads the freedesktop.org MIME database,
// `.desktop` entries and `mimeapps.list` files of the XDG data and config folders, and starts
// applications the way the desktop's own launchers do (field codes, Terminal=, D-Bus activation).
#include "platform/opener.h"

#include <gio/gio.h>

#include <memory>
#include <string>

namespace quillon {

namespace {

// unique_ptr deleter that releases one GObject reference; null is skipped.
template <class T>
struct GObjectUnref {
    void operator()(T* object) const {
        if (object) g_object_unref(object);
    }
};
template <class T>
using GObjectPtr = std::unique_ptr<T, GObjectUnref<T>>;

// unique_ptr never calls its deleter on null, so g_error_free is only reached with a real error.
struct GErrorFree {
    void operator()(GError* error) const { g_error_free(error); }
};
using GErrorPtr = std::unique_ptr<GError, GErrorFree>;

struct GFree {
    void operator()(void* memory) const { g_free(memory); }
};
using GText = std::unique_ptr<char, GFree>;

// How long the file manager has to answer ShowItems before reveal_in_file_manager falls back to
// opening the folder.
constexpr int show_items_timeout_ms = 10'000;

// Falls back to the path as given when it cannot be made absolute; GFile and file URIs are built
// from the result.
std::filesystem::path absolute_path(const std::filesystem::path& path) {
    std::error_code ec;
    auto absolute = std::filesystem::absolute(path, ec);
    return ec ? path : absolute;
}

// The type the desktop associates with the file's name. Like the associations of other
// desktops, this goes by name only: a name the MIME database does not know has no type.
std::string content_type_of(const std::filesystem::path& path) {
    std::error_code ec;
    // Folders get the directory type, so their default application is the file manager.
    if (std::filesystem::is_directory(path, ec)) return "inode/directory";
    gboolean uncertain = FALSE;
    // No content bytes are passed, so the guess rests on the name alone; an uncertain guess counts
    // as no type, and open_with_default_app then returns false.
    GText type(g_content_type_guess(path.filename().c_str(), nullptr, 0, &uncertain));
    if (!type || uncertain) return {};
    return type.get();
}

Result<void> launch(GAppInfo* app, const std::filesystem::path& path) {
    GObjectPtr<GFile> file(g_file_new_for_path(absolute_path(path).c_str()));
    // A one-element GList on the stack; file must outlive the launch call, which it does.
    GList files{file.get(), nullptr, nullptr};
    GError* raw_error = nullptr;
    if (g_app_info_launch(app, &files, nullptr, &raw_error)) return {};
    GErrorPtr error(raw_error);
    // GIO may fail without setting an error, hence the fixed text.
    return fail(error ? error->message : "the application could not be started");
}

Result<void> show_items(const std::filesystem::path& path) {
    GError* raw_error = nullptr;
    // Without a session bus, reveal_in_file_manager falls back to opening the parent folder.
    GObjectPtr<GDBusConnection> bus(g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, &raw_error));
    if (!bus) {
        GErrorPtr error(raw_error);
        return fail(error ? error->message : "no session bus");
    }
    GText uri(g_filename_to_uri(absolute_path(path).c_str(), nullptr, nullptr));
    if (!uri) return fail("cannot name " + path.string() + " as a URI");
    // The ^as format needs a null-terminated array.
    const char* uris[] = {uri.get(), nullptr};
    // Calls ShowItems with an empty startup id. Only success matters, so the reply is dropped at
    // once.
    GVariant* reply = g_dbus_connection_call_sync(
        bus.get(), "org.freedesktop.FileManager1", "/org/freedesktop/FileManager1",
        "org.freedesktop.FileManager1", "ShowItems", g_variant_new("(^ass)", uris, ""), nullptr,
        G_DBUS_CALL_FLAGS_NONE, show_items_timeout_ms, nullptr, &raw_error);
    if (reply) {
        g_variant_unref(reply);
        return {};
    }
    GErrorPtr error(raw_error);
    return fail(error ? error->message : "ShowItems failed");
}

}  // namespace

bool open_with_default_app(const std::filesystem::path& path) {
    const std::string type = content_type_of(path);
    if (type.empty()) return false;
    // FALSE means the application does not have to accept URIs, since launch passes a local file.
    GObjectPtr<GAppInfo> app(g_app_info_get_default_for_type(type.c_str(), FALSE));
    // False both when no application is associated and when the launch fails.
    return app && launch(app.get(), path).ok();
}

Result<void> open_in_text_editor(const std::filesystem::path& path) {
    GObjectPtr<GAppInfo> editor(g_app_info_get_default_for_type("text/plain", FALSE));
    if (!editor) return fail("no application is set up to open text files");
    return launch(editor.get(), path);
}

// Linux has no mark for downloaded files, so this always succeeds.
Result<void> mark_as_downloaded(const std::filesystem::path&) { return {}; }

Result<void> reveal_in_file_manager(const std::filesystem::path& path) {
    if (show_items(path)) return {};
    // Fallback: open the containing folder with whatever handles its file URI, without selecting
    // the file.
    const std::filesystem::path folder = absolute_path(path).parent_path();
    GText uri(g_filename_to_uri(folder.c_str(), nullptr, nullptr));
    if (!uri) return fail("cannot name " + folder.string() + " as a URI");
    GError* raw_error = nullptr;
    if (g_app_info_launch_default_for_uri(uri.get(), nullptr, &raw_error)) return {};
    GErrorPtr error(raw_error);
    return fail(error ? error->message : "the folder could not be opened");
}

}  // namespace quillon
