#pragma once

// The trees of Redfish resources captured from real BMCs, read where the
// project's tests may find them (BMC_MOCKUPS_DIR, CMake's
// TORVANE_BMC_MOCKUPS: ../shared/bmc-mockups from the project's root unless
// set), never copied into the project. Each folder
// stands for /redfish/v1, each resource is a folder holding index.json.

#include <filesystem>
#include <fstream>
#include <nlohmann/json.hpp>
#include <optional>
#include <sstream>
#include <string>

namespace testing_support {

inline const std::string bmc_mockups_dir = BMC_MOCKUPS_DIR;

// Why a test of `tree` cannot run (for GTEST_SKIP), or nullopt when it can.
inline std::optional<std::string> mockup_missing(const std::string& tree) {
    const auto root = std::filesystem::path(bmc_mockups_dir) / tree / "index.json";
    if (std::filesystem::is_regular_file(root)) {
        return std::nullopt;
    }
    return "the captured tree " + tree + " is not at " + bmc_mockups_dir + " (CMake's TORVANE_BMC_MOCKUPS)";
}

// The resource at `odata_id` ("/redfish/v1/Systems/1") of `tree`, as read;
// null when the tree does not hold it.
inline nlohmann::ordered_json mockup_resource(const std::string& tree, std::string odata_id) {
    const std::string root = "/redfish/v1";
    odata_id = odata_id.starts_with(root) ? odata_id.substr(root.size()) : odata_id;
    std::ifstream file(std::filesystem::path(bmc_mockups_dir) / tree / std::filesystem::path(odata_id).relative_path() /
                       "index.json");
    if (!file) {
        return nullptr;
    }
    std::stringstream text;
    text << file.rdbuf();
    return nlohmann::ordered_json::parse(text.str());
}

}  // namespace testing_support
