/*
 * Makes text one POSIX shell word by wrapping it in single quotes.
 */
#include "files/shell_quote.h"

namespace quillon {

std::string shell_quote(std::string_view text) {
    std::string quoted;
    quoted.reserve(text.size() + 2);
    quoted += '\'';
    for (char c : text) {
        if (c == '\'') {
            // Close the quote, add an escaped quote, reopen: a'b gives 'a'\''b'.
            quoted += "'\\''";
        } else {
            quoted += c;
        }
    }
    quoted += '\'';
    return quoted;
}

}  // namespace quillon
