/*
 * Shows the native file dialogs of the window services without blocking. option_text and
 * option_flag read options leniently: a missing or wrongly typed key becomes an empty string or
 * false. Rejecting ill-typed values is left to check_dialog_options. Each dialog has no parent,
 * deletes itself on close, and on finishing answers through reply with the selection in native
 * separators.
 */
#include "app/dialogs.h"

#include <QDir>
#include <QFileDialog>

namespace quillon {

namespace {

// Missing or non-string values give an empty string.
QString option_text(const Json& options, const char* key) {
    auto it = options.find(key);
    return it != options.end() && it->is_string() ? QString::fromStdString(it->get<std::string>())
                                                  : QString();
}

// True only for a boolean true; missing, null or any other type is false.
bool option_flag(const Json& options, const char* key) {
    auto it = options.find(key);
    return it != options.end() && it->is_boolean() && it->get<bool>();
}

// On Windows C:/tmp/a.txt becomes C:\tmp\a.txt; elsewhere the path is unchanged.
std::string native(const QString& path) { return QDir::toNativeSeparators(path).toStdString(); }

}  // namespace

// Null counts as absent. The first mismatch is reported, text keys before flags, so {"multiple":
// "yes"} returns "options whose `multiple` is a boolean".
std::optional<std::string> check_dialog_options(const Json& options) {
    for (const char* key : {"title", "defaultPath"}) {
        auto it = options.find(key);
        if (it != options.end() && !it->is_null() && !it->is_string())
            return "options whose `" + std::string(key) + "` is a string";
    }
    for (const char* key : {"directory", "multiple"}) {
        auto it = options.find(key);
        if (it != options.end() && !it->is_null() && !it->is_boolean())
            return "options whose `" + std::string(key) + "` is a boolean";
    }
    return std::nullopt;
}

void open_file_dialog(const Json& options, Reply reply) {
    auto* dialog = new QFileDialog(nullptr, option_text(options, "title"));
    dialog->setAttribute(Qt::WA_DeleteOnClose);
    const bool multiple = option_flag(options, "multiple");
    // "directory" wins over "multiple": a single folder is picked, but with "multiple" also set
    // the reply is still a list.
    if (option_flag(options, "directory")) {
        dialog->setFileMode(QFileDialog::Directory);
        dialog->setOption(QFileDialog::ShowDirsOnly);
    } else {
        dialog->setFileMode(multiple ? QFileDialog::ExistingFiles : QFileDialog::ExistingFile);
    }
    if (const QString start = option_text(options, "defaultPath"); !start.isEmpty())
        dialog->setDirectory(start);
    // The dialog is the connection's context, so the handler goes away with the dialog.
    QObject::connect(dialog, &QFileDialog::finished, dialog, [dialog, multiple, reply](int result) {
        const QStringList files = dialog->selectedFiles();
        // Cancelling, or accepting with nothing selected, answers null.
        if (result != QDialog::Accepted || files.isEmpty()) return reply(nullptr);
        if (!multiple) return reply(native(files.first()));
        Json list = Json::array();
        for (const QString& file : files) list.push_back(native(file));
        reply(list);
    });
    dialog->open();
}

void save_file_dialog(const Json& options, Reply reply) {
    auto* dialog = new QFileDialog(nullptr, option_text(options, "title"));
    dialog->setAttribute(Qt::WA_DeleteOnClose);
    dialog->setAcceptMode(QFileDialog::AcceptSave);
    if (const QString start = option_text(options, "defaultPath"); !start.isEmpty())
        dialog->selectFile(start);
    QObject::connect(dialog, &QFileDialog::finished, dialog, [dialog, reply](int result) {
        const QStringList files = dialog->selectedFiles();
        if (result != QDialog::Accepted || files.isEmpty()) return reply(nullptr);
        reply(native(files.first()));
    });
    dialog->open();
}

}  // namespace quillon
