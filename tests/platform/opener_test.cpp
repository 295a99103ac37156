// Which downloaded copies are shown in the file manager rather than opened, because opening
// them on Windows would run them.
#include "platform/opener.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

using namespace quillon;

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
    for (const Case& c : cases)
        EXPECT_EQ(is_executable_file_name(c.name), c.executable) << "'" << c.name << "'";
}

TEST(ExecutableFileNames, OnlyWindowsRevealsThemInsteadOfOpening) {
    // The desktops built here go by their own associations, as before; the rule above is
    // Windows' alone.
    EXPECT_FALSE(reveal_instead_of_opening("/tmp/quillon/x/setup.exe"));
    EXPECT_TRUE(mark_as_downloaded("/tmp/quillon/x/setup.exe"));
}
