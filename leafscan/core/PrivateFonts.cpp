// Private fonts through Qt's application font database.
#include "core/PrivateFonts.h"

#include <QFile>
#include <QFontDatabase>
#include <QStringList>

#include <cstdio>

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
    struct Entry {
        const char* file;
        bool (CPrivateFonts::*load)(const std::string&);
    };
    for (const Entry& e :
         {Entry{"msyh.ttf", &CPrivateFonts::LoadRegular}, Entry{"msyhbd.ttf", &CPrivateFonts::LoadBold}}) {
        if ((fonts.*e.load)(exeFolder + "Fonts/" + e.file))
            continue;
        std::printf("字体--%s--加载失败！\n", e.file);
        std::fflush(stdout);
        g_Log.WriteInfo("[%s--%d]Private font %s not loaded; the installed fonts stand in",
                        "RegisterPrivateFonts", __LINE__, e.file);
    }
}
