// The drawing side of the application core.
#include "core/Thumbnails.h"

#include <QFont>
#include <QGuiApplication>

#include "ui/RenderEngine.h"

int MeasureTextWidth(const std::string& text, const std::string& face, int size, bool bold, bool underline,
                     bool italic) {
    ui::CRenderEngine::InstallFontFallbacks();
    QFont font =
        face.empty() ? QGuiApplication::font() : QFont(QString::fromUtf8(face.substr(0, 31).c_str()));
    font.setPixelSize(size > 0 ? size : 1);
    font.setBold(bold);
    font.setUnderline(underline);
    font.setItalic(italic);
    return ui::CRenderEngine::MeasureTextWidth(font, text);
}
