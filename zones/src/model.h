// The editor's areas without any window: conversion between printer dots and pixels, the
// quarter turn, the rules that hold areas on the card, hit tests and the value texts.
#pragma once

#include <cstdint>
#include <list>
#include <memory>
#include <string>

#include "gdi/wingdi.h"

namespace corvix::zones {

constexpr int kScale = 6;  // printer dots per pixel of the card picture
constexpr int kHandleCount = 8;

struct ZoneArea {
    int handles = kHandleCount;
    bool selected = false;
    bool portrait = false;
    bool undefined = false;
    int extentWidth = 0;  // pixels of the landscape card
    int extentHeight = 0;
    RECT rect{0, 0, 0, 0};  // may be out of order while dragged

    // The card's limits for this area, crosswise in portrait.
    int LimitX() const { return portrait ? extentHeight : extentWidth; }
    int LimitY() const { return portrait ? extentWidth : extentHeight; }
};

std::int32_t Saturate(std::int64_t v);
RECT Ordered(const RECT& r);

// Dots of a loaded rectangle to pixels (sizes kept), and pixels back to dots.
RECT DotsToPixels(const RECT& dots);
RECT PixelsToDots(const RECT& pixels);
// A quarter turn clockwise about a card `cardHeight` pixels high, and back.
RECT TurnToPortrait(const RECT& r, int cardHeight);
RECT TurnToLandscape(const RECT& r, int cardHeight);

// Handle 1..8 of an area: its point, and whether the 5 x 5 square around it holds p.
POINT HandlePoint(const RECT& r, int handle);
RECT HandleSquare(const RECT& r, int handle);
bool InRect(const RECT& r, POINT p);
// Whether an area overlaps a band (both put in order).
bool Overlaps(const RECT& band, const RECT& area);
// A point held on the card of the area.
POINT Clamp(const ZoneArea& a, POINT p);
// Moves the area by (dx, dy), each direction stopped at the card's edge.
void MoveWithin(ZoneArea& a, int dx, int dy);
// Moves the edges that handle `handle` drags to the point (clamped to the card).
void DragHandle(ZoneArea& a, int handle, POINT p);

// A value text of the panel: size or offset in pixels shown in inches (units 0) or mm.
std::u16string ValueText(std::int64_t pixels, int units);

// The picture's areas, newest first.
using AreaList = std::list<std::unique_ptr<ZoneArea>>;
void ClearSelection(AreaList& areas);
void DeleteSelected(AreaList& areas);
// The rectangle of the selected area nearest the front, or an empty one.
RECT FirstSelectedRect(const AreaList& areas);

}  // namespace corvix::zones
