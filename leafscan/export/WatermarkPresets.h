// The built-in watermark presets and the editor's value rules that need no window: the preset
// defaults, the font chosen from the family list, and the text size shown in preview pixels.
#pragma once

#include "view/WatermarkTemplate.h"

#include <QString>
#include <QStringList>

namespace watermark {

// Presets 1 to 6: a text template with the preset's caption; diagonal for 1, 2 and 5. An empty caption
// (its control missing) keeps the template's text.
void ApplyPreset(WatermarkTemplate& tpl, int preset, const QString& caption);

// The family to select for a wanted name (the template font, or "黑体" when empty): the first exact
// entry; else the family the system substitutes for "黑体" when it is listed (substitute given by the
// caller, from the font matcher); else the first entry; empty for an empty list.
QString ChooseFontFamily(const QStringList& families, const QString& wanted, const QString& substituteForHei);
// The substitute the font matcher draws "黑体" with (needs the Qt application object).
QString HeiSubstitute();

// The size shown in the editor (preview pixels, 1 to 300) for a stored page size at display scale s;
// widthRatio is the preview's automatic size for the text (shown when the stored size gives none).
int ShownFontSize(int pageSize, double scale, int widthRatio);
// The page size stored for a shown size (slider or edit, clamped to 1..300 first).
int StoredFontSize(int shown, double scale);
// The edit's text after leaving it: "1" below 1, "300" above 300, else the number.
int ClampShownFontSize(int typed);
// A typed transparency: accepted only from 0 to 100.
bool AcceptTransparency(int typed);

} // namespace watermark
