#pragma once

#include <map>
#include <optional>
#include <string>

namespace zentrova {

// Turns asset paths ("@" + alias, optionally followed by "/" and a path relative to the alias's
// directory, as in "@output/take.wav") into file-system paths, and back.
//
// Only text work happens here: the result is not normalised and not checked against the
// directories. AssetManager does that before any file is touched. Aliases are set up once at
// start-up and only read afterwards, so concurrent reads need no lock.
class AssetPathResolver {
public:
    // Stores the directory (less one trailing "/") under the alias, replacing an earlier one.
    // An invalid alias is ignored.
    void registerAlias(const std::string& alias, const std::string& directory);
    bool unregisterAlias(const std::string& alias);
    void clearAliases();

    // A non-empty text of ASCII letters, digits, "_" and "-" only.
    bool isValidAlias(const std::string& alias) const;
    bool hasAlias(const std::string& alias) const;
    std::optional<std::string> getAliasPath(const std::string& alias) const;

    // True for a non-empty text beginning with "@".
    bool isVirtualPath(const std::string& path) const;

    // The alias's directory followed directly by the rest of the path ("@output" alone gives the
    // directory). Any other text, including an asset path of an unknown alias, comes back unchanged.
    std::string resolve(const std::string& path) const;

    // The asset path of a file-system path below a registered directory (the longest directory
    // wins); the path unchanged when none holds it. A match must end at a separator, so a sibling
    // directory whose name merely begins with an asset directory's name is not mapped onto it.
    std::string toAliasedPath(const std::string& path) const;

private:
    std::map<std::string, std::string> aliases_;
};

} // namespace zentrova
