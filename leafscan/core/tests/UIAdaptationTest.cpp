// UI adaptation rules: the container, the rules reader and the rules applied to a control tree.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <memory>

#include "UiTestHarness.h"
#include "core/AdaptationContainer.h"
#include "core/SharedValues.h"
#include "core/UIAdaptation.h"
#include "ui/Control.h"
#include "ui/DialogBuilder.h"
#include "ui/PaintManager.h"

namespace fs = std::filesystem;
using adaptation::Bytes;

namespace {

// Follows UI rules from bytes to controls. Rule text is packed into an enciphered container or
// left plain, written to a file, read by LoadUIAdaptation into g_vecUIAdaptationRules, and applied
// by ApplyUIAdaptation to the named controls of a tree, depending on the edition that
// g_nCurrentModel stands for. The rule list and the model number are globals, so the fixture
// clears the one and restores the other around each test. This constant is the key source for
// packing and loading alike, and the shipped file has to open with it too.
const std::string kConstant = "Leafscan/UI-adaptation/2026";

// Of the eight AttributeInfo elements six become rules: "d" lacks Enable and "g" has no
// DeviceName. Tests rely on the order, with "c" at index 2 of the loaded list, and on the names a
// to g matching the control tree.
const char* kRules = R"(<Rules>
  <Note>before the first rule, not read</Note>
  <AttributeInfo FileName="Main.xml" ControlName="a" Visible="false" Enable="true">
    <DeviceName name="LS-E005"/><DeviceName name="LS-E006"/>
  </AttributeInfo>
  <AttributeInfo FileName="Main.xml" ControlName="b" Visible="True" Enable="true">
    <DeviceName name="LS-E005"/>
  </AttributeInfo>
  <AttributeInfo FileName="Main.xml" ControlName="c" Visible="true" Enable="false">
    <DeviceName name="LS-E001"/><DeviceName/><DeviceName name="LS-E005"/>
  </AttributeInfo>
  <AttributeInfo FileName="Main.xml" ControlName="d" Visible="false">
    <DeviceName name="LS-E005"/>
  </AttributeInfo>
  <AttributeInfo FileName="Other.xml" ControlName="e" Visible="false" Enable="false">
    <DeviceName name="LS-E005"/>
  </AttributeInfo>
  <AttributeInfo FileName="Main.xml" ControlName="f" Visible="false" Enable="false">
    <DeviceName name=""/>
  </AttributeInfo>
  <AttributeInfo FileName="Main.xml" ControlName="missing" Visible="false" Enable="false">
    <DeviceName name="LS-E005"/>
  </AttributeInfo>
  <AttributeInfo FileName="Main.xml" ControlName="g" Visible="false" Enable="false"/>
</Rules>)";

Bytes ToBytes(const std::string& s) {
    return Bytes(s.begin(), s.end());
}

class UIAdaptation : public ::testing::Test {
protected:
    void SetUp() override {
        // The process id and the test name keep test processes that run side by side out of each
        // other's folder.
        dir_ = fs::temp_directory_path() / ("uiadapt_" + std::to_string(::getpid()) + "_" +
                                            ::testing::UnitTest::GetInstance()->current_test_info()->name());
        fs::create_directories(dir_);
        g_vecUIAdaptationRules.clear();
        savedModel_ = g_nCurrentModel;
    }
    void TearDown() override {
        g_nCurrentModel = savedModel_;
        g_vecUIAdaptationRules.clear();
        fs::remove_all(dir_);
    }
    std::string Write(const std::string& name, const Bytes& bytes) {
        fs::path p = dir_ / name;
        // Binary mode keeps the bytes unchanged, and the temporary stream closes at the end of the
        // statement, so the returned path can go straight to a loader.
        std::ofstream(p, std::ios::binary)
            .write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
        return p.string();
    }
    Bytes Container(const std::string& text) {
        // A fixed nonce (1, 8, 15 and so on) makes the container bytes the same on each run.
        adaptation::Nonce nonce{};
        for (std::size_t i = 0; i < nonce.size(); ++i)
            nonce[i] = static_cast<std::uint8_t>(i * 7 + 1);
        Bytes out;
        // EXPECT rather than ASSERT, because ASSERT needs a function that returns void.
        EXPECT_TRUE(adaptation::EncodeAdaptationContainer(kConstant, nonce, ToBytes(text), out));
        return out;
    }
    fs::path dir_;
    int savedModel_ = 0;
};

} // namespace

TEST_F(UIAdaptation, ContainerRoundTripAndLayout) {
    Bytes c = Container(kRules);
    const std::size_t n = std::string(kRules).size();
    // The 48 extra bytes are 8 of magic, 16 of nonce, 4 of length and 20 of tag. The payload
    // starts at offset 28 and the tag follows it.
    ASSERT_EQ(c.size(), n + 48);
    EXPECT_EQ(std::string(c.begin(), c.begin() + 8), "QMUIADP1");
    // The length is stored low byte first: a text of 0x0512 bytes would be stored as 12 05 00 00.
    EXPECT_EQ(c[24] | c[25] << 8 | c[26] << 16 | c[27] << 24, static_cast<int>(n));
    // The payload is enciphered, not the text itself.
    EXPECT_NE(std::string(c.begin() + 28, c.begin() + 28 + 20), std::string(kRules).substr(0, 20));
    Bytes plain;
    ASSERT_TRUE(adaptation::DecodeAdaptationContainer(kConstant, c, plain));
    EXPECT_EQ(plain, ToBytes(kRules));
    // Another constant gives another key and tag.
    EXPECT_FALSE(adaptation::DecodeAdaptationContainer("Leafscan/UI-adaptation/2027", c, plain));
}

TEST_F(UIAdaptation, Rc4MatchesTheKnownKeyStream) {
    // The classic test vector: key "Key", text "Plaintext".
    std::string text = "Plaintext";
    // Built from single characters so that sizeof gives 3; a string literal would add its closing
    // zero to the key and change the key stream.
    const std::uint8_t key[] = {'K', 'e', 'y'};
    // Works in place, so the text holds the cipher bytes afterwards.
    adaptation::Rc4Crypt(reinterpret_cast<std::uint8_t*>(text.data()), text.size(), key, sizeof key);
    const std::uint8_t expected[] = {0xBB, 0xF3, 0x16, 0xE8, 0xD9, 0x40, 0xAF, 0x0A, 0xD3};
    EXPECT_EQ(Bytes(text.begin(), text.end()), Bytes(std::begin(expected), std::end(expected)));
}

TEST_F(UIAdaptation, EveryFlippedByteIsRefused) {
    const Bytes good = Container(kRules);
    // Every byte of nonce, length, payload and tag is covered by the checks.
    for (std::size_t i = 8; i < good.size(); ++i) {
        // A fresh copy in each round keeps the damage to one bit of one byte.
        Bytes bad = good;
        bad[i] ^= 0x01;
        Bytes plain;
        EXPECT_FALSE(adaptation::DecodeAdaptationContainer(kConstant, bad, plain)) << "byte " << i;
        // The loader has to refuse the file as well, rather than fall back to reading the damaged
        // container as plain text.
        EXPECT_FALSE(LoadUIAdaptation(Write("bad.dat", bad), kConstant)) << "byte " << i;
    }
    // A flipped magic byte makes it plain text, which is not XML.
    Bytes bad = good;
    bad[0] ^= 0x01;
    EXPECT_FALSE(LoadUIAdaptation(Write("bad.dat", bad), kConstant));
    // None of the refused loads may have left a rule behind.
    EXPECT_TRUE(g_vecUIAdaptationRules.empty());
}

TEST_F(UIAdaptation, ShortEmptyAndMalformedFilesFail) {
    struct Case {
        const char* what;
        Bytes bytes;
    };
    Bytes truncated = Container(kRules);
    // One byte short: the length field still promises the whole text, but the total is now 47 more
    // than the text instead of 48.
    truncated.pop_back();
    Bytes headerOnly(adaptation::kMagic, adaptation::kMagic + 8);
    // The magic is followed by zeros up to 47 bytes, one below the smallest possible container.
    headerOnly.resize(47);
    const Case cases[] = {
        {"empty file", {}},
        {"empty container of 48 bytes", Container("")},
        {"truncated container", truncated},
        {"magic but shorter than 48 bytes", headerOnly},
        {"plain text that is not XML", ToBytes("<Rules><AttributeInfo")},
        {"no AttributeInfo", ToBytes("<Rules><Other/></Rules>")},
        {"no root element", ToBytes("<!-- nothing -->")},
    };
    // Proves that the empty container has the minimum size, so its load fails for want of rules
    // and not for being too short.
    EXPECT_EQ(Container("").size(), 48u);
    for (const auto& c : cases)
        EXPECT_FALSE(LoadUIAdaptation(Write("f.dat", c.bytes), kConstant)) << c.what;
    EXPECT_FALSE(LoadUIAdaptation((dir_ / "none.dat").string(), kConstant));
    // On Linux a folder can often be opened like a file and fails only when read, so this is a
    // separate case from the missing file.
    EXPECT_FALSE(LoadUIAdaptation(dir_.string(), kConstant));
}

TEST_F(UIAdaptation, RulesAreReadFromContainerAndPlainTextAlike) {
    for (const Bytes& file : {Container(kRules), ToBytes(kRules)}) {
        // Cleared so that the second round cannot pass on the rules of the first.
        g_vecUIAdaptationRules.clear();
        ASSERT_TRUE(LoadUIAdaptation(Write("rules.dat", file), kConstant));
        ASSERT_EQ(g_vecUIAdaptationRules.size(), 6u); // "d" lacks Enable, "g" has no DeviceName
        const auto& c = g_vecUIAdaptationRules[2];
        EXPECT_EQ(c.controlName, u"c");
        // Reading the editions stops at the DeviceName without a name attribute, so the LS-E005
        // after it is dropped.
        EXPECT_EQ(c.editions, std::vector<std::u16string>{u"LS-E001"});
        EXPECT_EQ(g_vecUIAdaptationRules[0].editions, (std::vector<std::u16string>{u"LS-E005", u"LS-E006"}));
    }
    // A later failure keeps the rules already loaded.
    EXPECT_FALSE(LoadUIAdaptation(Write("bad.dat", ToBytes("<Rules/>")), kConstant));
    EXPECT_EQ(g_vecUIAdaptationRules.size(), 6u);
}

TEST_F(UIAdaptation, EditionNames) {
    // Models 1 to 109 have a name, padded to three digits; the numbers just outside that range
    // give an empty string.
    EXPECT_EQ(GetModelEditionName(0), "");
    EXPECT_EQ(GetModelEditionName(110), "");
    EXPECT_EQ(GetModelEditionName(1), "LS-E001");
    EXPECT_EQ(GetModelEditionName(109), "LS-E109");
    g_nCurrentModel = 42;
    EXPECT_EQ(GetModelEditionName(), "LS-E042");
}

TEST_F(UIAdaptation, RulesAppliedToAControlTree) {
    ui::testing::EnsureApplication();
    // Loaded once for all cases; applying the rules must leave the list usable for the next model.
    ASSERT_TRUE(LoadUIAdaptation(Write("rules.dat", Container(kRules)), kConstant));
    struct Case {
        int model;
        const char* expected; // per control a..g: v/h (visible) and e/d (enabled)
    };
    // Model 5 is LS-E005: the rules for "a" and "b" hide their controls, the one for "e" belongs
    // to Other.xml, and "d" has no loaded rule. Model 1 matches just "c", which stays visible but
    // is disabled. Model 0 has an empty edition name, which equals the empty name listed for "f".
    const Case cases[] = {
        {5, "he he ve ve ve ve ve"}, // b: "True" is not "true"; c: LS-E005 follows an entry without name
        {6, "he ve ve ve ve ve ve"}, {1, "ve ve vd ve ve ve ve"},
        {0, "ve ve ve ve ve hd ve"}, // no model: only the rule for the empty name
        {7, "ve ve ve ve ve ve ve"},
    };
    for (const auto& c : cases) {
        g_nCurrentModel = c.model;
        // Each case gets a new manager and tree, because the rules change the controls and a
        // hidden one would carry over into the next case.
        ui::CPaintManagerUI pm;
        ui::CDialogBuilder builder;
        ui::CControlUI* root = builder.CreateFromString(
            R"(<VerticalLayout><Control name="a"/><Control name="b"/><Control name="c"/><Control name="d"/>)"
            R"(<Control name="e"/><Control name="f"/><Control name="g"/></VerticalLayout>)",
            nullptr, &pm);
        ASSERT_TRUE(root) << builder.GetError();
        // Comes before the rules are applied, since both ApplyUIAdaptation and FindControl reach
        // the controls through the manager.
        ASSERT_TRUE(pm.AttachDialog(root));
        // For model 5 the rule for the control "missing" matches too; a control that is not in the
        // tree is passed over and the result stays 0.
        EXPECT_EQ(ApplyUIAdaptation("Main.xml", &pm), 0);
        std::string got;
        for (const char* name : {"a", "b", "c", "d", "e", "f", "g"}) {
            ui::CControlUI* control = pm.FindControl(name);
            ASSERT_TRUE(control) << name;
            got += std::string(control->IsVisible() ? "v" : "h") + (control->IsEnabled() ? "e " : "d ");
        }
        // Each control adds two letters and a space, so the last space has to go before comparing.
        got.pop_back();
        EXPECT_EQ(got, c.expected) << "model " << c.model;
    }
    // A null manager is accepted and also gives 0.
    EXPECT_EQ(ApplyUIAdaptation("Main.xml", nullptr), 0);
}

TEST_F(UIAdaptation, ShippedFileLoadsWithTheSettingsTemplateKey) {
    const fs::path dat = fs::path(LEAFSCAN_STAGE_DIR) / "share/leafscan/skin/UIAdaptation.dat";
    Bytes bytes;
    ASSERT_TRUE(adaptation::ReadWholeFile(dat.string(), bytes));
    // Has to stop the test on a short file, because the next line reads the first 8 bytes without
    // a check of its own.
    ASSERT_GE(bytes.size(), 48u);
    EXPECT_EQ(std::string(bytes.begin(), bytes.begin() + 8), "QMUIADP1");
    ASSERT_TRUE(LoadUIAdaptation(dat.string(), kConstant));
    EXPECT_FALSE(g_vecUIAdaptationRules.empty());
}
