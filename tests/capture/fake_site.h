// A host site that records what the control asks of its window.
#pragma once
#include <atomic>
#include <mutex>
#include <string>
#include <vector>

#include "capture/viskel_typelib.h"

// Plays the control's host window and keeps what the control sends it for tests to check. Frames
// and posts are counted in atomics, which a test can poll without locking; messages and the last
// frame are written under the mutex. A test sets the client size and the property page answer
// before the control asks for them.
struct FakeSite : viskel::IViskelSite {
    int width = 640, height = 480;
    std::mutex mutex;
    std::vector<std::string> messages;
    std::atomic<int> frames{0};
    std::atomic<int> posted{0};
    viskel::RECT lastFrameRect{};
    std::vector<uint8_t> lastFrame;
    int pick = -1;
    std::vector<std::string> pageItems;

    intptr_t WindowHandle() override { return 77; }
    viskel::RECT ClientRect() override { return viskel::RECT{0, 0, width, height}; }
    void FillRect(const viskel::RECT&, viskel::COLORREF) override {}
    void DrawCentredText(int, int, const std::string&) override {}
    void PresentFrame(const uint8_t* bits, int w, int h, int stride, const viskel::RECT& dst) override {
        std::lock_guard lk(mutex);
        lastFrame.assign(bits, bits + static_cast<size_t>(stride) * h);
        (void)w;
        lastFrameRect = dst;
        // Counted after the rectangle is stored, so a test that sees the count and then locks
        // finds this frame's data or a later one's.
        ++frames;
    }
    bool PostMessage(intptr_t hwnd, uint32_t msg, intptr_t, intptr_t) override {
        // Posts to window 0 are not counted.
        if (hwnd != 0 && msg == viskel::WM_VIDEO_FRAME) ++posted;
        return true;
    }
    void MessageBox(const std::string& text, const std::string& caption) override {
        std::lock_guard lk(mutex);
        messages.push_back(caption.empty() ? text : caption + ": " + text);
    }
    int ShowPropertyFrame(const std::string&, int, int, const std::vector<std::string>& items, int) override {
        pageItems = items;
        return pick;
    }
    // Returns a copy, so the caller reads it without the lock.
    std::vector<std::string> Messages() {
        std::lock_guard lk(mutex);
        return messages;
    }
};
