// The card picture: its areas, its two tools and its painting.
#pragma once

#include <memory>

#include "model.h"
#include "ui/winuser.h"

namespace corvix::zones {

struct ZoneCanvas;

// A tool gets one OnMouseDown, then moves, then one OnMouseUp, and keeps its own drag state
// between them. The empty bodies let a tool handle just what it needs.
class CDrawTool {
public:
    virtual ~CDrawTool() = default;
    virtual void AddArea(ZoneCanvas&, std::unique_ptr<ZoneArea>) {}
    virtual void OnMouseUp(ZoneCanvas&) {}
    virtual void OnMouseDown(ZoneCanvas&) {}
    virtual void OnMouseMove(ZoneCanvas&) {}
};

class CPointerTool : public CDrawTool {
public:
    void OnMouseUp(ZoneCanvas& c) override;
    void OnMouseDown(ZoneCanvas& c) override;
    void OnMouseMove(ZoneCanvas& c) override;

private:
    void Band(ZoneCanvas& c, POINT to, COLORREF color, bool exclusiveOr);

    int drag_ = 0;  // 0 none, 1 rubber band, 2 move, 3 resize
    int cursor_ = 0;
    // Points into the canvas's area list, which owns the area; set by a press on a handle and null
    // again after the release.
    ZoneArea* resized_ = nullptr;
    int handle_ = 0;
    // The mouse point of the latest press or move; moves are measured from it, and start_ is the
    // fixed corner of the band.
    POINT last_{0, 0};
    POINT start_{0, 0};
};

class CRectTool : public CDrawTool {
public:
    void AddArea(ZoneCanvas& c, std::unique_ptr<ZoneArea> area) override;
    void OnMouseUp(ZoneCanvas& c) override;
    void OnMouseDown(ZoneCanvas& c) override;
    void OnMouseMove(ZoneCanvas& c) override;
};

// These index ZoneCanvas::tools.
constexpr int kPointerTool = 0;
constexpr int kDrawingTool = 1;

struct ZoneCanvas {
    HWND hwnd = nullptr;
    HBRUSH black = nullptr;
    HBRUSH grey = nullptr;
    HBRUSH handle = nullptr;
    int tool = kDrawingTool;
    AreaList areas;
    bool undefined = false;
    bool portrait = false;
    bool pressed = false;
    // The default card of 1024 x 648 dots at 6 dots per pixel, rounded down.
    int cardWidth = 170;  // pixels of the landscape card
    int cardHeight = 108;
    std::unique_ptr<CDrawTool> tools[2];

    // The stored size stays that of the landscape card; portrait swaps it, so 170 x 108 shows as
    // 108 x 170.
    int ShownWidth() const { return portrait ? cardHeight : cardWidth; }
    int ShownHeight() const { return portrait ? cardWidth : cardHeight; }
    void Repaint();
};

// The picture's dialog procedure (template 103) and the picture of the process.
INT_PTR CALLBACK ZoneCanvasProc(HWND hwnd, UINT msg, WPARAM wParam, LPARAM lParam);
ZoneCanvas* CurrentCanvas();
ZoneCanvas* CanvasOf(HWND hwnd);

}  // namespace corvix::zones
