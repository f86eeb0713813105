/*
 * Keeps one map from alias to directory and rewrites path prefixes through it in both directions.
 * Directories are stored without a trailing slash, and both conversions rely on that: the rest of
 * a path brings its own leading slash, so the pieces join by plain concatenation. Both hand the
 * input back when nothing matches.
 */
#include <zentrova/engines/AssetPathResolver.h>

namespace zentrova {

void AssetPathResolver::registerAlias(const std::string& alias, const std::string& directory) {
    if (!isValidAlias(alias))
        return;
    std::string stored = directory;
    // Removes one slash at most; "/" is therefore stored as "", which toAliasedPath skips.
    if (!stored.empty() && stored.back() == '/')
        stored.pop_back();
    aliases_[alias] = stored;
}

bool AssetPathResolver::unregisterAlias(const std::string& alias) {
    return aliases_.erase(alias) > 0;
}

void AssetPathResolver::clearAliases() {
    aliases_.clear();
}

bool AssetPathResolver::isValidAlias(const std::string& alias) const {
    if (alias.empty())
        return false;
    for (char c : alias) {
        const bool letter = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
        const bool digit = c >= '0' && c <= '9';
        if (!letter && !digit && c != '_' && c != '-')
            return false;
    }
    return true;
}

bool AssetPathResolver::hasAlias(const std::string& alias) const {
    return aliases_.count(alias) > 0;
}

std::optional<std::string> AssetPathResolver::getAliasPath(const std::string& alias) const {
    auto it = aliases_.find(alias);
    if (it == aliases_.end())
        return std::nullopt;
    return it->second;
}

bool AssetPathResolver::isVirtualPath(const std::string& path) const {
    return !path.empty() && path.front() == '@';
}

std::string AssetPathResolver::resolve(const std::string& path) const {
    if (!isVirtualPath(path))
        return path;
    const size_t slash = path.find('/');
    // In "@output/take.wav" the slash is at index 7, so six characters from index 1 give "output".
    const std::string alias = path.substr(1, slash == std::string::npos ? std::string::npos : slash - 1);
    auto it = aliases_.find(alias);
    if (it == aliases_.end())
        return path;
    return it->second + (slash == std::string::npos ? std::string() : path.substr(slash));
}

std::string AssetPathResolver::toAliasedPath(const std::string& path) const {
    const std::pair<const std::string, std::string>* best = nullptr;
    for (const auto& entry : aliases_) {
        const std::string& directory = entry.second;
        if (directory.empty() || path.compare(0, directory.size(), directory) != 0)
            continue;
        // With "/data/out" registered, "/data/output/a" shares the prefix but has 'p' at index 9,
        // so it is not taken as lying below.
        if (path.size() > directory.size() && path[directory.size()] != '/')
            continue;
        // Strictly longer: when two aliases share a directory, the first in map order stays.
        if (best == nullptr || directory.size() > best->second.size())
            best = &entry;
    }
    if (best == nullptr)
        return path;
    return "@" + best->first + path.substr(best->second.size());
}

} // namespace zentrova
