// Draws the preset pictures of the batch watermark window: a sheet with a few text lines and the
// preset's caption over it as a watermark (diagonal for presets 1, 2 and 5, level for the others, as
// the presets draw it), 128 x 150, in a plain and a selected look, for simplified Chinese (no suffix),
// English (_EN) and traditional Chinese (_TW).
#include <QFont>
#include <QFontMetrics>
#include <QGuiApplication>
#include <QImage>
#include <QPainter>
#include <QPainterPath>
#include <QString>

#include <cstdio>

namespace {

struct Language {
    const char* suffix;
    const char* captions[6];
};

const Language kLanguages[] = {
    {"", {"机密", "样本", "副本", "内部资料", "草稿", "禁止复制"}},
    {"_EN", {"CONFIDENTIAL", "SAMPLE", "COPY", "INTERNAL", "DRAFT", "DO NOT COPY"}},
    {"_TW", {"機密", "樣本", "副本", "內部資料", "草稿", "禁止複製"}},
};

QImage Draw(const QString& caption, bool diagonal, bool selected) {
    QImage image(128, 150, QImage::Format_ARGB32);
    image.fill(Qt::transparent);
    QPainter p(&image);
    p.setRenderHint(QPainter::Antialiasing);
    // The tile: surface with a divider border, accent border and tint when selected.
    QPainterPath tile;
    tile.addRoundedRect(QRectF(1, 1, 126, 148), 6, 6);
    p.fillPath(tile, selected ? QColor(0xE8, 0xF0, 0xFE) : QColor(0xFF, 0xFF, 0xFF));
    p.setPen(QPen(selected ? QColor(0x2F, 0x6F, 0xEB) : QColor(0xE1, 0xE4, 0xE8), selected ? 2.0 : 1.0));
    p.drawPath(tile);
    // The sheet with its lines of text.
    const QRectF sheet(24, 18, 80, 106);
    p.setPen(QPen(QColor(0xC9, 0xCE, 0xD6), 1.0));
    p.setBrush(Qt::white);
    p.drawRect(sheet);
    p.setPen(QPen(QColor(0xE1, 0xE4, 0xE8), 3.0, Qt::SolidLine, Qt::RoundCap));
    for (int i = 0; i < 9; ++i) {
        const double y = sheet.top() + 14 + i * 10;
        const double right = sheet.right() - 10 - (i % 3 == 2 ? 22 : 0);
        p.drawLine(QPointF(sheet.left() + 10, y), QPointF(right, y));
    }
    // The caption laid over the sheet, shrunk until it fits.
    QFont font("WenQuanYi Micro Hei");
    font.setBold(true);
    const double room = diagonal ? 108.0 : 76.0;
    int size = 22;
    for (; size > 7; --size) {
        font.setPixelSize(size);
        if (QFontMetrics(font).horizontalAdvance(caption) <= room)
            break;
    }
    p.setFont(font);
    p.setPen(QColor(0xD9, 0x30, 0x25, 0xB0));
    p.save();
    p.translate(sheet.center());
    if (diagonal)
        p.rotate(-45.0);
    const QFontMetrics m(font);
    const double w = m.horizontalAdvance(caption);
    p.drawText(QPointF(-w / 2, m.ascent() / 2.0 - 1), caption);
    p.restore();
    // A check mark for the selected look.
    if (selected) {
        p.setPen(Qt::NoPen);
        p.setBrush(QColor(0x2F, 0x6F, 0xEB));
        p.drawEllipse(QPointF(112, 134), 9, 9);
        p.setPen(QPen(Qt::white, 2.0, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin));
        p.setBrush(Qt::NoBrush);
        const QPointF check[] = {{107.5, 134}, {110.5, 137}, {116.5, 131}};
        p.drawPolyline(check, 3);
    }
    return image;
}

} // namespace

int main(int argc, char** argv) {
    QGuiApplication app(argc, argv);
    if (argc != 2) {
        std::fprintf(stderr, "usage: watermark_presets <skin folder>\n");
        return 2;
    }
    const QString folder = QString::fromLocal8Bit(argv[1]);
    for (const Language& language : kLanguages)
        for (int i = 0; i < 6; ++i)
            for (const bool selected : {false, true}) {
                const bool diagonal = i == 0 || i == 1 || i == 4;
                const QString name = QString("%1/Watermark%2%3%4.png")
                                         .arg(folder, selected ? "Select" : "NotSelect")
                                         .arg(i + 1)
                                         .arg(language.suffix);
                if (!Draw(QString::fromUtf8(language.captions[i]), diagonal, selected).save(name)) {
                    std::fprintf(stderr, "cannot write %s\n", qPrintable(name));
                    return 1;
                }
            }
    return 0;
}
