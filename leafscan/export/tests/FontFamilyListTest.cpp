/*
 * Tests the font list with names fed in by hand and with the fonts the system reports. AddReported
 * or Enumerate fills the records, BuildSortedNames derives the sorted view from them, and
 * SortedNames returns the view last built, so the calls must come in that order.
 */
#include "export/FontFamilyList.h"

#include <QGuiApplication>

#include <gtest/gtest.h>

namespace {

// QGuiApplication keeps references to argc and argv, so both are static and outlive it. The object
// is created on first use and never deleted, so no Qt shutdown runs at program exit.
QGuiApplication& guiApp() {
    static int argc = 1;
    static char name[] = "font-family-test";
    static char* argv[] = {name, nullptr};
    static auto* app = new QGuiApplication(argc, argv);
    return *app;
}

} // namespace

// The three spellings of DejaVu compare equal without case and must come out as reported, which a
// sort with a case-sensitive tie-break would not do. Each case uses a fresh list, so no names
// carry over.
TEST(FontFamilyList, SortsCaseInsensitivelyAndKeepsOrderOfEqualNames) {
    struct Case {
        std::vector<const char*> reported;
        std::vector<const char*> sorted;
    };
    const std::vector<Case> cases = {
        {{"Arial Bold", "Arial"}, {"Arial", "Arial Bold"}},               // a family before its longer name
        {{"beta", "Alpha", "gamma"}, {"Alpha", "beta", "gamma"}},         // case ignored
        {{"DejaVu", "dejavu", "DEJAVU"}, {"DejaVu", "dejavu", "DEJAVU"}}, // equal names keep their order
        {{"zeta", "ZETA", "alpha"}, {"alpha", "zeta", "ZETA"}},
        {{"@Mincho", "Mincho", "123"}, {"123", "@Mincho", "Mincho"}}, // nothing filtered
    };
    for (const Case& c : cases) {
        CWizFontsEnumerator fonts;
        for (const char* name : c.reported)
            fonts.AddReported(QString::fromUtf8(name), "Latin");
        fonts.BuildSortedNames();
        QStringList expected;
        for (const char* name : c.sorted)
            expected << QString::fromUtf8(name);
        EXPECT_EQ(fonts.SortedNames(), expected) << c.reported.front();
    }
}

// Three reports of Sans give one record. Its type stays 4 although a later report says 1, and
// scripts are appended without removing repeats. The empty script of Serif adds no entry, hence
// its count of 0.
TEST(FontFamilyList, OneRecordPerFamilyWithEveryScript) {
    CWizFontsEnumerator fonts;
    fonts.AddReported("Sans", "Latin", 4);
    fonts.AddReported("Serif", "", 4);
    fonts.AddReported("Sans", "Greek", 1);
    fonts.AddReported("Sans", "Latin");
    ASSERT_EQ(fonts.GetFontCount(), 2);
    const auto& sans = fonts.GetFont(fonts.FindFont("Sans"));
    EXPECT_EQ(sans.fontType, 4); // the first report's type
    EXPECT_EQ(sans.scripts, (QStringList{"Latin", "Greek", "Latin"}));
    EXPECT_EQ(fonts.GetFont(fonts.FindFont("Serif")).GetScriptCount(), 0);
    EXPECT_EQ(fonts.FindFont("sans"), -1); // exact match only
}

TEST(FontFamilyList, SystemEnumerationIsStable) {
    guiApp();
    CWizFontsEnumerator first;
    first.Enumerate();
    first.BuildSortedNames();
    // An empty list would let the order checks below pass without comparing anything.
    ASSERT_GT(first.GetFontCount(), 0);
    EXPECT_EQ(first.SortedNames().size(), first.GetFontCount());
    // Comparing each name with its predecessor is enough to prove the whole list sorted.
    for (qsizetype i = 1; i < first.SortedNames().size(); ++i)
        EXPECT_LE(QString::compare(first.SortedNames()[i - 1], first.SortedNames()[i], Qt::CaseInsensitive),
                  0);
    // A second run empties the list first; the sorted names change only when rebuilt.
    const QStringList before = first.SortedNames();
    first.Enumerate();
    EXPECT_EQ(first.SortedNames(), before);
    first.BuildSortedNames();
    EXPECT_EQ(first.SortedNames(), before);
    CWizFontsEnumerator second;
    second.Enumerate();
    second.BuildSortedNames();
    EXPECT_EQ(second.SortedNames(), before);
}
