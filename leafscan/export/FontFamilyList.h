// The font families installed on the system, each with the scripts it covers, and their names in
// case-insensitive alphabetical order for the font combo box of the watermark editor.
#pragma once

#include <QString>
#include <QStringList>

#include <vector>

class CWizFontsEnumerator {
public:
    struct Font {
        QString name;
        int fontType = 0;
        QStringList scripts; // in the order reported, repeats kept

        void AddScript(const QString& script) { scripts.push_back(script); }
        int GetScriptCount() const { return static_cast<int>(scripts.size()); }
        QString GetScript(int index) const { return scripts.value(index); }
    };

    CWizFontsEnumerator() = default;
    virtual ~CWizFontsEnumerator() = default;

    // Fills the records from the system's font database (fontconfig); the list is emptied first.
    // Needs the Qt application object.
    void Enumerate();
    // One reported (family, script) pair; a new family gets a record, a known one the script.
    void AddReported(const QString& family, const QString& script, int fontType = 0);
    // Rebuilds the sorted names from the records: each name is inserted before the first entry that
    // compares greater case-insensitively, so names equal but for case keep their order.
    void BuildSortedNames();

    int FindFont(const QString& name) const; // exact (case-sensitive) match, or -1
    const Font& GetFont(int index) const { return fonts_.at(static_cast<std::size_t>(index)); }
    int GetFontCount() const { return static_cast<int>(fonts_.size()); }
    const QStringList& SortedNames() const { return sortedNames_; }
    void Clear() { fonts_.clear(); }

private:
    QStringList sortedNames_;
    std::vector<Font> fonts_;
};
