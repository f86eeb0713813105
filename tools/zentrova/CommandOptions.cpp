/*
 * Turns a command's argument words into options and operands, one per call, and judges the text of
 * their values. next() walks arguments_ with the cursor at_, looks each dashed word up in known_
 * through find(), and stores a mistake in error_; from then on it returns false. The static
 * functions use none of that state: they turn a text into a number or nothing, or word a usage
 * error.
 */
#include "zentrova/CommandOptions.h"

#include <charconv>
#include <cmath>
#include <utility>

namespace zentrova::host {

CommandOptions::CommandOptions(std::string command, std::vector<std::string> arguments, std::vector<Option> known)
    : command_(std::move(command)), arguments_(std::move(arguments)), known_(std::move(known)) {}

const CommandOptions::Option* CommandOptions::find(const std::string& argument) const {
    for (const Option& option : known_)
        if (argument == option.name || (option.alias != nullptr && argument == option.alias))
            return &option;
    return nullptr;
}

bool CommandOptions::next(std::string& option, std::string& value) {
    if (at_ >= arguments_.size() || !error_.empty())
        return false;
    // The cursor moves on before the word is judged, so at_ already points at the place where a
    // value would stand. The reference stays good because arguments_ is not changed while reading.
    const std::string& argument = arguments_[at_++];
    // "-" names standard input or output where a command takes a file.
    if (argument.empty() || argument[0] != '-' || argument == "-") {
        option.clear();
        value = argument;
        return true;
    }
    const Option* known = find(argument);
    if (known == nullptr) {
        error_ = "unknown option '" + argument + "' for " + command_;
        return false;
    }
    option = known->name;
    value.clear();
    if (!known->takesValue)
        return true;
    // Another option where the value should be is the user's next option, not this one's value:
    // taken as a value it would be lost, and what was meant would go unsaid. A value that starts
    // with "-" but is no option ("-1", "-take.wav") is the option's to judge.
    if (at_ == arguments_.size() || find(arguments_[at_]) != nullptr || arguments_[at_].rfind("--", 0) == 0) {
        error_ = "missing value for '" + argument + "'";
        return false;
    }
    value = arguments_[at_++];
    return true;
}

std::optional<uint64_t> CommandOptions::wholeNumber(const std::string& text, uint64_t maximum) {
    // With a maximum of 255, "255" passes, "300" gives nothing, and a text too long for 64 bits
    // fails through read.ec. Leading zeros are accepted: "007" is 7.
    if (text.empty() || text.find_first_not_of("0123456789") != std::string::npos)
        return std::nullopt;
    uint64_t number = 0;
    const std::from_chars_result read = std::from_chars(text.data(), text.data() + text.size(), number);
    if (read.ec != std::errc() || read.ptr != text.data() + text.size() || number > maximum)
        return std::nullopt;
    return number;
}

std::optional<double> CommandOptions::decimalNumber(const std::string& text) {
    const std::size_t point = text.find('.');
    const std::string whole = text.substr(0, point);
    // Without a point, `whole` is the entire text and "0" stands in for the fraction, so "2"
    // passes. "2." and ".5" leave one side empty, and "1.2.3" leaves a point in the fraction: all
    // three are refused.
    const std::string fraction = point == std::string::npos ? "0" : text.substr(point + 1);
    for (const std::string& digits : {whole, fraction})
        if (digits.empty() || digits.find_first_not_of("0123456789") != std::string::npos)
            return std::nullopt;
    double number = 0;
    const std::from_chars_result read =
        std::from_chars(text.data(), text.data() + text.size(), number, std::chars_format::fixed);
    if (read.ec != std::errc() || read.ptr != text.data() + text.size() || !std::isfinite(number))
        return std::nullopt;
    return number;
}

std::string CommandOptions::invalidValue(const std::string& option, const std::string& value, const std::string& takes) {
    return "invalid value '" + value + "' for '" + option + "': it takes " + takes;
}

std::string CommandOptions::invalidSeconds(const std::string& value, bool withoutInputs) {
    if (withoutInputs)
        return "invalid value '" + value + "' for '--seconds': without input files it takes a number of seconds above 0";
    return invalidValue("--seconds", value, "a number of seconds, 0 (until the inputs end) or more");
}

} // namespace zentrova::host
