// Which downloaded copies are shown in the file manager rather than opened, because opening
// them would run them.
#include "platform/opener.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

using namespace quillon;

// The table pins is_executable_file_name to the name alone. Case never matters. Only the last
// extension counts, so "archive.tar.exe" is caught while "setup.exe.txt" and "setup.exex" are not.
// A bare "exe" without a dot is a plain name, but ".exe" is caught. A name holding a colon is
// caught when the program extension sits either before the colon or after it, as in
// "notes.txt:payload.exe", and passes when neither part has one.
TEST(ExecutableFileNames, ProgramsScriptsAndInstallersButNotDocuments) {
    struct Case {
        std::string name;
        bool executable;
    };
    const std::vector<Case> cases = {
        {"setup.exe", true},
        {"SETUP.EXE", true},
        {"run.bat", true},
        {"run.cmd", true},
        {"old.com", true},
        {"desktop.lnk", true},
        {"page.hta", true},
        {"tool.ps1", true},
        {"macro.vbs", true},
        {"macro.VBE", true},
        {"code.js", true},
        {"code.jse", true},
        {"job.wsf", true},
        {"job.wsh", true},
        {"package.msi", true},
        {"saver.scr", true},
        {"legacy.pif", true},
        {"panel.cpl", true},
        {"settings.reg", true},
        {"app.jar", true},
        {"disk.iso", true},
        {"script.py", true},
        {"remote.rdp", true},
        {"link.url", true},
        {"launcher.desktop", true},
        {"install.sh", true},
        {"setup.run", true},
        {"Tool-x86_64.AppImage", true},
        {"firmware.bin", true},
        {"package.deb", true},
        {"package.rpm", true},
        {"tool.rb", true},
        {"login.zsh", true},
        {"archive.tar.exe", true},
        // Windows drops trailing dots and spaces from a name, and ":" starts a stream.
        {"setup.exe.", true},
        {"setup.exe . .", true},
        {"setup.exe::$DATA", true},
        {"setup.exe:hidden", true},
        {"notes.txt:payload.exe", true},
        {"report.pdf", false},
        {"photo.JPG", false},
        {"notes.txt", false},
        {"archive.tar.gz", false},
        {"page.html", false},
        {"exe", false},
        {".exe", true},
        {"README", false},
        {"setup.exe.txt", false},
        {"setup.exex", false},
        {"setup_exe", false},
        {"", false},
        {".", false},
        {"notes.txt:stream", false},
    };
    // The name is printed between quotes so that a failing case with trailing spaces, or the empty
    // name, can still be told apart in the output.
    for (const Case& c : cases)
        EXPECT_EQ(is_executable_file_name(c.name), c.executable) << "'" << c.name << "'";
}

// A file is revealed when any one execute bit is set: 0744, 0654 and 0645 each set only the owner,
// group or other bit. A file is also revealed when its name alone is executable, whatever its
// mode, so "Tool.AppImage" with mode 0 still counts.
TEST(ExecutableFileNames, ProgramsAndFilesMarkedExecutableAreRevealedOnEverySystem) {
    struct Case {
        std::string name;
        std::uint32_t mode;
        bool revealed;
    };
    const std::vector<Case> cases = {
        {"notes.txt", 0644, false},
        {"photo.png", 0, false},
        {"README", 0600, false},
        {"notes.txt", 0755, true},
        {"notes.txt", 0744, true},
        {"notes.txt", 0654, true},
        {"notes.txt", 0645, true},
        {"a.out", 0700, true},
        // Set-user-ID without an execute bit runs nothing.
        {"odd", 04644, false},
        {"launcher.desktop", 0644, true},
        {"install.sh", 0644, true},
        {"app.jar", 0644, true},
        {"setup.exe", 0644, true},
        {"Tool.AppImage", 0, true},
    };
    // std::oct prints the mode in octal, the same way the table writes it.
    for (const Case& c : cases) {
        EXPECT_EQ(reveal_instead_of_opening(c.name, c.mode), c.revealed)
            << "'" << c.name << "' mode " << std::oct << c.mode;
    }
}

// The path is never created here. The expected true means that a system without such a mark counts
// the marking as done rather than as a failure.
TEST(DownloadMark, IsNothingToWriteWhereTheSystemHasNone) {
    EXPECT_TRUE(mark_as_downloaded("/tmp/quillon/x/setup.exe"));
}
