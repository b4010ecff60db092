// Layout and paint time of a full-HD skin window of 2,000 controls (rows of labels, buttons and options
// with colours, borders and text), a full relayout and repaint per frame on the calling thread: within
// 8 ms a frame. Layout alone is shown beside it.
#include "ui/Button.h"
#include "ui/HorizontalLayout.h"
#include "ui/Label.h"
#include "ui/Option.h"
#include "ui/PaintManager.h"
#include "ui/VerticalLayout.h"

#include <QApplication>
#include <QPainter>

#include "Harness.h"

#include <cstdlib>
#include <memory>
#include <stdexcept>
#include <string>

using namespace ui;
using namespace leafscan_bench;

namespace {

// 50 rows of 39 items, with the row layouts and the root: 2,001 controls, rows about 19 pixels high.
constexpr int kRows = 50;
constexpr int kPerRow = 39;
constexpr int kWidth = 1920;
constexpr int kHeight = 1080;

QApplication& App() {
    if (!std::getenv("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    static int argc = 1;
    static char name[] = "ui_paint_bench";
    static char* argv[] = {name, nullptr};
    static QApplication* app = new QApplication(argc, argv);
    return *app;
}

std::unique_ptr<CPaintManagerUI> BuildWindow(int& count) {
    auto pm = std::make_unique<CPaintManagerUI>();
    pm->SetInitSize(kWidth, kHeight);
    pm->AddFont(0, {"DejaVu Sans", 12, false, false, false}, true);
    auto* root = new CVerticalLayoutUI;
    root->SetBkColor(0xFFF5F6F8);
    root->SetInset({8, 8, 8, 8});
    root->SetChildPadding(2);
    count = 1;
    for (int r = 0; r < kRows; ++r) {
        // Built with append: GCC 12 warns falsely (-Wrestrict) on "literal" + std::string.
        std::string group = "g";
        group += std::to_string(r);
        auto* row = new CHorizontalLayoutUI;
        row->SetChildPadding(4);
        row->SetBorderSides({0, 0, 0, 1});
        row->SetBorderColor(0xFFE1E4E8);
        ++count;
        for (int c = 0; c < kPerRow; ++c) {
            CControlUI* item = nullptr;
            std::string text = std::to_string(r * kPerRow + c + 1);
            switch (c % 3) {
            case 0: {
                auto* l = new CLabelUI;
                l->SetText(text);
                l->SetTextColor(0xFF2B2F36);
                l->SetAttribute("endellipsis", "true");
                item = l;
                break;
            }
            case 1: {
                auto* b = new CButtonUI;
                b->SetText(text);
                b->SetBkColor(0xFF2F6FEB);
                b->SetTextColor(0xFFFFFFFF);
                b->SetBorderRound({6, 6});
                item = b;
                break;
            }
            default: {
                auto* o = new COptionUI;
                o->SetText(text);
                o->SetGroup(group);
                o->SetBorderSize(1);
                o->SetBorderColor(0xFFC9CED6);
                o->SetTextColor(0xFF2B2F36);
                item = o;
                break;
            }
            }
            row->Add(item);
            ++count;
        }
        root->Add(row);
    }
    pm->AttachDialog(root);
    return pm;
}

} // namespace

int main() {
    App();
    int count = 0;
    auto pm = BuildWindow(count);
    // The format of an opaque window's backing store.
    QImage frame(kWidth, kHeight, QImage::Format_RGB32);
    Rect all{0, 0, kWidth, kHeight};
    Table table("ui_paint_bench");
    {
        // A frame without text would measure the wrong thing: the first label must show ink.
        QPainter p(&frame);
        pm->Paint(p, all);
        p.end();
        Rect first = pm->FindControl(Point{12, 12}) ? pm->FindControl(Point{12, 12})->GetPos() : Rect{};
        int ink = 0;
        for (int y = first.top; y < first.bottom; ++y)
            for (int x = first.left; x < first.right; ++x)
                ink += qGray(frame.pixel(x, y)) < 128;
        if (ink == 0) {
            table.Failed("layout and paint of 2,001 controls at 1920 x 1080", kMs, AtMost(8),
                         "the labels drew no text");
            table.Finish();
            return 0;
        }
    }
    // A full relayout and a full repaint: the worst frame a window can ask for.
    table.Figure("layout and paint of " + std::to_string(count) + " controls at 1920 x 1080, one frame",
                 RunRepeated(Timed(
                     [&] {
                         pm->GetRoot()->NeedUpdate();
                         QPainter p(&frame);
                         pm->Paint(p, all);
                         p.end();
                         Keep(frame.constBits());
                     },
                     20)),
                 kMs, AtMost(8));
    const FigureResult layout = RunRepeated(Timed(
        [&] {
            pm->GetRoot()->NeedUpdate();
            pm->Layout();
        },
        200));
    table.Note("layout alone: " + Decimal(layout.figure.median * 1e6, 0) + " µs");
    table.Finish();
    return 0;
}
