#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace zentrova::host {

// A command's arguments read one way for every command: each option known by name (and a short
// alias), known to take a value or not. An unknown option is named; a value that is missing (the
// arguments end, or another option stands in its place) is said to be missing, never taken from
// the option after it. Numbers are read one way too: decimal digits, with a fraction where the
// option takes one, no sign, exponent or other base, and a value out of place is refused with
// what the option takes (its unit and range). Main thread, before any command runs.
class CommandOptions {
public:
    struct Option {
        const char* name;            // "--port"
        bool takesValue = true;
        const char* alias = nullptr; // "-i" for "--input"
    };

    // `command` names the command in errors ("unknown option '--bogus' for serve").
    CommandOptions(std::string command, std::vector<std::string> arguments, std::vector<Option> known);

    // The next argument: an option (by its name, not its alias) with its value, or an operand, with
    // `option` empty and `value` the word. False at the end, and on a mistake, which error() says.
    bool next(std::string& option, std::string& value);
    // The mistake that ended the reading; empty when the arguments simply ended.
    const std::string& error() const { return error_; }

    // A whole number written in decimal digits, at most `maximum`; nothing for anything else.
    static std::optional<uint64_t> wholeNumber(const std::string& text, uint64_t maximum);
    // A decimal number, digits with an optional fraction ("2", "0.25"), finite; nothing for
    // anything else (a sign, an exponent, hexadecimal, "inf").
    static std::optional<double> decimalNumber(const std::string& text);
    // The usage error of a value an option cannot take: "invalid value 'V' for '--opt': it takes "
    // and what it takes ("a whole number of bytes from 0 to 4294967295").
    static std::string invalidValue(const std::string& option, const std::string& value, const std::string& takes);
    // The usage error of a --seconds value, render's and play's alike (0 runs until the inputs end):
    // one that is no decimal number, or a 0 (`withoutInputs`) that nothing would end.
    static std::string invalidSeconds(const std::string& value, bool withoutInputs);

private:
    const Option* find(const std::string& argument) const;

    std::string command_;
    std::vector<std::string> arguments_;
    std::vector<Option> known_;
    std::size_t at_ = 0;
    std::string error_;
};

} // namespace zentrova::host
