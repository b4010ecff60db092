// Private fonts through Qt's application font database.
#include "core/PrivateFonts.h"

#include <QFile>
#include <QFontDatabase>
#include <QStringList>

#include "core/DailyLog.h"

namespace {

// No font file comes near this; a larger file is not read into memory.
constexpr qint64 kMaxFontBytes = 64 << 20;

std::string FirstFamily(int id) {
    if (id < 0)
        return {};
    const QStringList families = QFontDatabase::applicationFontFamilies(id);
    return families.isEmpty() ? std::string() : families.front().toStdString();
}

} // namespace

CPrivateFonts::~CPrivateFonts() {
    if (regular_ >= 0)
        QFontDatabase::removeApplicationFont(regular_);
    if (bold_ >= 0)
        QFontDatabase::removeApplicationFont(bold_);
}

int CPrivateFonts::Load(const std::string& path, int& slot) {
    QFile file(QString::fromStdString(path));
    if (!file.open(QIODevice::ReadOnly) || file.size() <= 0 || file.size() > kMaxFontBytes)
        return -1;
    file.close();
    const int id = QFontDatabase::addApplicationFont(QString::fromStdString(path));
    if (id < 0)
        return -1;
    // A second load of the same kind replaces the first.
    if (slot >= 0)
        QFontDatabase::removeApplicationFont(slot);
    slot = id;
    return id;
}

bool CPrivateFonts::LoadRegular(const std::string& path) {
    return Load(path, regular_) >= 0;
}

bool CPrivateFonts::LoadBold(const std::string& path) {
    return Load(path, bold_) >= 0;
}

std::string CPrivateFonts::RegularFamily() const {
    return FirstFamily(regular_);
}

std::string CPrivateFonts::BoldFamily() const {
    return FirstFamily(bold_);
}

void RegisterPrivateFonts(CPrivateFonts& fonts, const std::string& exeFolder) {
    // The faces fall back to the installed fonts, which is how most copies run: one information line
    // says so, and nothing goes to the terminal.
    std::string missing;
    if (!fonts.LoadRegular(exeFolder + "Fonts/msyh.ttf"))
        missing = "msyh.ttf";
    if (!fonts.LoadBold(exeFolder + "Fonts/msyhbd.ttf"))
        missing += missing.empty() ? "msyhbd.ttf" : ", msyhbd.ttf";
    if (!missing.empty())
        g_Log.WriteInfo("[%s--%d]Private fonts not loaded (%s); the installed fonts stand in",
                        "RegisterPrivateFonts", __LINE__, missing.c_str());
}
