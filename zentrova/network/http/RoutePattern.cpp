/*
 * Turns a route template into a regular expression with one capture group per placeholder, then
 * uses it to match request targets and extract their parameters. Construction does the translating
 * and compiling, so a bad template throws there and not during a request. match() pairs the
 * captured groups with the names by position and decodes each value only after the match, so an
 * encoded slash cannot alter how the path is split.
 */
#include <zentrova/network/http/RoutePattern.h>

#include <cstdlib>
#include <stdexcept>
#include <string_view>

namespace zentrova::http {

namespace {

void appendLiteral(std::string& expression, std::string_view text) {
    for (char c : text) {
        switch (c) {
        case '$':
        case '(':
        case ')':
        case '+':
        case '.':
        case '?':
        case '[':
        case ']':
        case '\\':
        case '^':
        case '|':
            expression.push_back('\\');
            expression.push_back(c);
            break;
        case '*':
            expression += ".*";
            break;
        default:
            expression.push_back(c);
        }
    }
}

// Percent escapes as the C library reads base 16 (so "% 5", "%+5" and "%-1" count as escapes too, the
// last giving 0xFF), "+" as a blank; an escape the conversion cannot read whole stays as typed.
std::string decodeParameter(const std::string& text) {
    std::string out;
    out.reserve(text.size());
    for (std::size_t i = 0; i < text.size(); ++i) {
        const char c = text[i];
        // Both digits must lie inside the text, so a "%4" at the very end is kept as typed.
        if (c == '%' && i + 2 < text.size()) {
            const char digits[3] = {text[i + 1], text[i + 2], '\0'};
            char* end = nullptr;
            const long value = std::strtol(digits, &end, 16);
            // Both characters must have been consumed. For "%4G" the conversion stops after "4",
            // so "%" is copied and "4" and "G" follow as ordinary characters.
            if (end == digits + 2) {
                out.push_back(static_cast<char>(static_cast<unsigned char>(value & 0xFF)));
                i += 2;
                continue;
            }
            out.push_back(c);
        } else if (c == '+') {
            out.push_back(' ');
        } else {
            out.push_back(c);
        }
    }
    return out;
}

} // namespace

// "/a/{id}.png" gives the expression "/a/([^/]+)\.png" and the names {"id"}.
std::pair<std::string, std::vector<std::string>> RoutePattern::templateToRegex(const std::string& templateText) {
    std::string expression;
    std::vector<std::string> names;
    std::size_t pos = 0;
    for (;;) {
        const auto open = templateText.find('{', pos);
        if (open == std::string::npos) {
            appendLiteral(expression, std::string_view(templateText).substr(pos));
            break;
        }
        appendLiteral(expression, std::string_view(templateText).substr(pos, open - pos));
        // The first "}" ends the placeholder, so its expression cannot contain one, as in "{2}".
        const auto close = templateText.find('}', open + 1);
        if (close == std::string::npos)
            throw std::runtime_error("Unclosed parameter placeholder in route pattern: " + templateText);
        const std::string content = templateText.substr(open + 1, close - open - 1);
        // Only the first colon separates; later ones belong to the expression.
        const auto colon = content.find(':');
        const std::string name = colon == std::string::npos ? content : content.substr(0, colon);
        const std::string sub = colon == std::string::npos ? "[^/]+" : content.substr(colon + 1);
        if (name.empty())
            throw std::runtime_error("Empty parameter name in route pattern: " + templateText);
        names.push_back(name);
        // This pair of parentheses is the group match() reads for the name. Grouping inside the
        // expression has to be written "(?:...)", or the later names would be paired with the
        // wrong groups.
        expression += "(" + sub + ")";
        pos = close + 1;
    }
    return {std::move(expression), std::move(names)};
}

RoutePattern::RoutePattern(const std::string& templateText) : pattern(templateText) {
    // Outside the try block, so its own errors reach the caller with their text unchanged.
    auto [expression, names] = templateToRegex(templateText);
    try {
        regex = std::regex(expression, std::regex::ECMAScript);
    } catch (const std::regex_error& e) {
        throw std::runtime_error("Invalid route pattern: " + templateText + " - " + e.what());
    }
    paramNames = std::move(names);
}

bool RoutePattern::match(const std::string& path, std::map<std::string, std::string>& params) const {
    if (path.size() > kMaxTargetLength)
        return false;
    std::smatch groups;
    if (!std::regex_match(path, groups, regex))
        return false;
    // Cleared only once the match has succeeded, which keeps the caller's map intact on a failed
    // attempt.
    params.clear();
    // Group 0 is the whole path, hence the offset of one.
    for (std::size_t i = 0; i < paramNames.size() && i + 1 < groups.size(); ++i)
        params[paramNames[i]] = decodeParameter(groups[i + 1].str());
    return true;
}

} // namespace zentrova::http
