#pragma once
// The main frame for pane tests: a visible top-level window of a given size
// that the panes under test are created in.
#include "ui/MWndHandler.h"
#include "ui/ProgramModule.h"

class PaneFrame : public MWndHandler {
  public:
    PaneFrame(MWndGroup* g, const char16_t* className, int width, int height)
        : MWndHandler(u"Palavero", ProgramModule(), className, g, "", -1), width_(width),
          height_(height) {}
    void Create(MWndHandler* parent, int iconId, int menu) override {
        MWndHandler::Create(parent, iconId, menu);
        hwnd = wnd_create(0, className.data(), windowName.data(), WS_VISIBLE, 0, 0, width_, height_,
                          nullptr, 0, instance);
    }

  private:
    int width_;
    int height_;
};
