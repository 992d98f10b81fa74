// Discovery's JSON tree: containers list their children, methods carry type, access, range and
// value, and unknown paths are not found.

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "remote/oscquery.h"

namespace lumivane {
namespace {

TEST(OscQuery, TreeCarriesTypesAccessRangesAndValues) {
    const std::vector<RemoteNode> nodes = {
        {"/lumivane/outputs", "T", true, true, std::nullopt, {}, {true}, "Outputs"},
        {"/lumivane/output/2/curve",
         "f",
         true,
         true,
         std::pair{0.25f, 4.0f},
         {},
         {1.5f},
         "Fade curve"},
        {"/lumivane/source",
         "s",
         true,
         true,
         std::nullopt,
         {"A", "B"},
         {std::string("B")},
         "Source"},
        {"/lumivane/save", "", false, true, std::nullopt, {}, {}, "Save"},
    };
    const auto root = oscquery_json(nodes, "/");
    ASSERT_TRUE(root);
    const auto tree = nlohmann::json::parse(*root);
    const auto& lumivane = tree["CONTENTS"]["lumivane"];
    EXPECT_EQ(lumivane["FULL_PATH"], "/lumivane");
    EXPECT_EQ(lumivane["ACCESS"], 0);
    const auto& curve = lumivane["CONTENTS"]["output"]["CONTENTS"]["2"]["CONTENTS"]["curve"];
    EXPECT_EQ(curve["FULL_PATH"], "/lumivane/output/2/curve");
    EXPECT_EQ(curve["TYPE"], "f");
    EXPECT_EQ(curve["ACCESS"], 3);
    EXPECT_EQ(curve["VALUE"][0], 1.5);
    EXPECT_EQ(curve["RANGE"][0]["MIN"], 0.25);
    EXPECT_EQ(curve["RANGE"][0]["MAX"], 4.0);
    EXPECT_EQ(lumivane["CONTENTS"]["outputs"]["VALUE"][0], true);
    EXPECT_EQ(lumivane["CONTENTS"]["source"]["RANGE"][0]["VALS"], nlohmann::json({"A", "B"}));
    EXPECT_EQ(lumivane["CONTENTS"]["save"]["ACCESS"], 2);
    EXPECT_FALSE(lumivane["CONTENTS"]["save"].contains("VALUE"));

    const auto output = oscquery_json(nodes, "/lumivane/output/2/");
    ASSERT_TRUE(output);
    EXPECT_EQ(nlohmann::json::parse(*output)["FULL_PATH"], "/lumivane/output/2");
    EXPECT_FALSE(oscquery_json(nodes, "/lumivane/out"));
    EXPECT_FALSE(oscquery_json(nodes, "lumivane"));

    const auto info = nlohmann::json::parse(oscquery_host_info("Lumivane", 9000));
    EXPECT_EQ(info["OSC_PORT"], 9000);
    EXPECT_EQ(info["OSC_TRANSPORT"], "UDP");
}

}  // namespace
}  // namespace lumivane
