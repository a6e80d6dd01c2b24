// The inventory of what the launcher has put on this computer: one row per item, with
// where it lives, its present state and what the one-button cleanup does with it. Built
// afresh on every call by looking at the computer; nothing is stored. A check that cannot
// be made (a tool that does not start, a file that cannot be read) shows the negative state.
#pragma once

#include <filesystem>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

namespace deploy {

struct ManifestItem {
    std::string group;  // the heading the row stands under
    std::string name;   // what the item is
    std::string path;   // where it lives; may be empty
    std::string state;  // its present state
    std::string note;   // what cleanup does with it, or why it stays; may be empty

    bool operator==(const ManifestItem&) const = default;
};

ManifestItem manifest_item(std::string group, std::string name, std::string path, std::string state,
                           std::string note);

// "存在" when the path's metadata can be read (links followed), else "不存在".
std::string exists_text(const std::filesystem::path& path);

// The rows in the page's order, each only under its condition (14 to 17 rows when the
// user's folders are known).
std::vector<ManifestItem> manifest_items();

// The rows as the page receives them: an array of objects with "group", "name", "path",
// "state" and "note" in that order.
nlohmann::ordered_json manifest_json(const std::vector<ManifestItem>& items);

// get_manifest: manifest_json of manifest_items.
nlohmann::ordered_json get_manifest();

}  // namespace deploy
