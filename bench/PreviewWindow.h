// The scanning window as the live-view benchmarks need it: a window of a given size whose container
// holds the live preview control, opened on the replayed camera, and painted into a kept picture as
// a window's backing store is kept between paints.
#pragma once

#include "UiTestHarness.h"
#include "core/SharedValues.h"
#include "device/CameraDS.h"
#include "device/PreviewCameraControl.h"
#include "ui/Container.h"
#include "ui/DialogBuilder.h"
#include "ui/PaintManager.h"

#include <QImage>
#include <QPainter>

#include <string>

namespace bench {

class PreviewWindow : public ui::CWindowWnd, public IScanPreviewWindow {
public:
    ui::CPaintManagerUI pm;
    int photos = 0;

    // A window of width x height whose container, with `containerAttributes`, fills it.
    PreviewWindow(int width, int height, const std::string& containerAttributes = {})
        : skin_("<?xml version=\"1.0\" encoding=\"utf-8\"?><Window size=\"" + std::to_string(width) + "," +
                std::to_string(height) + "\"><VerticalLayout><Container name=\"previewContainer\" " +
                containerAttributes + "/></VerticalLayout></Window>"),
          canvas_(width, height, QImage::Format_ARGB32_Premultiplied) {
        Create(nullptr, "scan", 0, 0, 0, 0, width, height);
        g_pScanPreviewWindow = this;
    }
    ~PreviewWindow() override {
        if (g_pScanPreviewWindow == this)
            g_pScanPreviewWindow = nullptr;
        DestroyQuietly();
    }

    // Adds the live preview control in capture mode and starts its camera; null when it did not open.
    PreviewCameraControl* OpenControl() {
        auto* control = new PreviewCameraControl(pages_, 1, GetHWND(), 1);
        static_cast<ui::CContainerUI*>(pm.FindControl("previewContainer"))->Add(control);
        control->SetScanWindow(this);
        ui::testing::SendEvent(control, ui::UIEVENT_TIMER, {}, PreviewCameraControl::kCameraStartTimer);
        if (!control->GetCamera() || !control->GetCamera()->opened)
            return nullptr;
        pm.Layout();
        return control;
    }
    void Paint() {
        QPainter painter(&canvas_);
        pm.Paint(painter, pm.GetClientRect());
    }
    const QImage& Canvas() const { return canvas_; }

    int GetPhoto() override { return ++photos; }
    ui::CControlUI* FindControl(const std::string& name) const override { return pm.FindControl(name); }
    ui::LRESULT HandleMessage(ui::UINT msg, ui::WPARAM w, ui::LPARAM l) override {
        if (msg == ui::WM_CREATE) {
            pm.Init(this);
            ui::CDialogBuilder builder;
            ui::CControlUI* root = builder.CreateFromString(skin_, nullptr, &pm);
            if (!root)
                return -1;
            pm.AttachDialog(root);
            return 0;
        }
        ui::LRESULT r = 0;
        if (pm.MessageHandler(msg, w, l, r))
            return r;
        return CWindowWnd::HandleMessage(msg, w, l);
    }

private:
    PageList pages_; // the page list a main window would give the control
    std::string skin_;
    QImage canvas_;
};

} // namespace bench
