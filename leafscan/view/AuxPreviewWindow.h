// The effect preview windows: a modal window that shows the picture a manual correction would make,
// fitted into its picture panel in a fresh correction view of the kind the correction uses.
// CAuxPreviewWindow hosts a laser-line view, CAuxPreviewWindow_Edge an edge-curve view; the laser
// one also swallows the window timer.
#pragma once

#include "common/CustomMessages.h"
#include "core/DailyLog.h"
#include "core/PageList.h"
#include "ui/Container.h"
#include "ui/WindowImplBase.h"
#include "view/CorrectionControls.h"

#include <opencv2/core.hpp>

#include <string>

// Where a picture of that size is shown in the panel: its own size when it fits into the panel less
// 30 pixels of width, else scaled down to fit; centred; an empty rectangle without a size.
ui::Rect FitPreviewPicture(const ui::Rect& panel, int pictureWidth, int pictureHeight);

template <class Control, bool SwallowTimer> class CAuxPreviewWindowT : public ui::WindowImplBase {
public:
    static constexpr ui::UINT kCloseResult = 2;

    CAuxPreviewWindowT(std::string skinFile, ui::CWindowWnd* owner)
        : m_strSkinFile(std::move(skinFile)), m_pOwner(owner) {}

    std::string GetSkinFile() override { return m_strSkinFile; }
    std::string GetWindowClassName() const override { return "UIAuxPreviewDialog"; }
    ui::CWindowWnd* GetOwner() const { return m_pOwner; }
    // A deep copy of the picture to show.
    void SetImage(cv::Mat picture) { m_picture = picture.clone(); }
    Control* GetControl() const { return m_pControl; }

    ui::LRESULT OnCreate(ui::UINT msg, ui::WPARAM w, ui::LPARAM l, bool& handled) override {
        const ui::LRESULT r = WindowImplBase::OnCreate(msg, w, l, handled);
        if (r != 0)
            g_Log.WriteError("[%s--%d]Failed to build the skin %s: %s", "CAuxPreviewWindow", __LINE__,
                             m_strSkinFile.c_str(), GetSkinError().c_str());
        return r;
    }

    void Notify(ui::TNotifyUI& msg) override {
        if (msg.sType == ui::DUI_MSGTYPE_WINDOWINIT)
            OnWindowInit();
        else if (msg.sType == ui::DUI_MSGTYPE_CLICK && msg.pSender != nullptr &&
                 msg.pSender->GetName() == "closebtn")
            Close(kCloseResult);
    }

    ui::LRESULT HandleMessage(ui::UINT msg, ui::WPARAM w, ui::LPARAM l) override {
        if (SwallowTimer && msg == ui::WM_TIMER)
            return 0;
        return WindowImplBase::HandleMessage(msg, w, l);
    }

    ui::LRESULT HandleCustomMessage(ui::UINT msg, ui::WPARAM w, ui::LPARAM l, bool& handled) override {
        if (msg == WM_AUX_PREVIEW_REPAINT) {
            ++m_nRepaints;
            UpdateWindow();
            handled = true;
            return 0;
        }
        return WindowImplBase::HandleCustomMessage(msg, w, l, handled);
    }

    void FitImage() {
        if (m_pControl == nullptr || m_pPanel == nullptr || m_picture.empty())
            return;
        const ui::Rect panel = m_pPanel->GetPos();
        const ui::Rect shown =
            FitPreviewPicture(panel, m_pControl->GetImageWidth(), m_pControl->GetImageHeight());
        // A float child keeps its place relative to the panel through later layouts.
        m_pControl->SetFloatPos(shown.Offset(-panel.left, -panel.top));
        m_pControl->SetPos(shown);
        m_pControl->Invalidate();
    }

    // The panel's size follows the window's: the picture is fitted again.
    ui::LRESULT OnSize(ui::UINT msg, ui::WPARAM w, ui::LPARAM l, bool& handled) override {
        const ui::LRESULT r = WindowImplBase::OnSize(msg, w, l, handled);
        if (m_pControl != nullptr) {
            m_pm.Layout();
            FitImage();
        }
        return r;
    }

    int m_nRepaints = 0; // repaint messages handled

private:
    void OnWindowInit() {
        m_pControl = new Control(this, m_noPages);
        m_pPanel = dynamic_cast<ui::CContainerUI*>(m_pm.FindControl("imgpanel"));
        if (m_pPanel == nullptr) {
            g_Log.WriteError("[%s--%d]The skin %s has no imgpanel", "CAuxPreviewWindow", __LINE__,
                             m_strSkinFile.c_str());
            delete m_pControl;
            m_pControl = nullptr;
            return;
        }
        m_pPanel->Add(m_pControl);
        m_pControl->SetAttribute("float", "true");
        m_pControl->SetAttribute("pos", "20,0,0,0");
        m_pControl->SetAttribute("bordersize", "1");
        m_pControl->SetAttribute("bordercolor", "#00000000");
        m_pControl->SetVisible(true);
        m_pControl->SetImageMat(m_picture);
        // The panel has its place once the window is laid out.
        m_pm.Layout();
        FitImage();
    }

    std::string m_strSkinFile;
    ui::CWindowWnd* m_pOwner;
    cv::Mat m_picture;
    // The preview only shows a picture: its view's page list stays empty, so nothing done in the
    // preview reaches a page record.
    PageList m_noPages;
    Control* m_pControl = nullptr;
    ui::CContainerUI* m_pPanel = nullptr;
};

using CAuxPreviewWindow = CAuxPreviewWindowT<ImageControlEx3, true>;
using CAuxPreviewWindow_Edge = CAuxPreviewWindowT<ImageControlEx4, false>;
