// The capture layer over GStreamer: video input devices (the device monitor, or the test
// devices of a setting) and one capture graph per control: source, converter, 24-bit BGR
// grabber whose frames go to a callback on the streaming thread.
#pragma once
#include <atomic>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

namespace capture {

// Setting: ORVEX_CAPTURE_TEST_DEVICES="name[;name...]" makes these the only video input devices,
// each backed by a live test pattern (ORVEX_CAPTURE_TEST_PATTERN, a videotestsrc pattern,
// "smpte" by default), so tests never need a camera.
inline constexpr const char* kTestDevicesSetting = "ORVEX_CAPTURE_TEST_DEVICES";
inline constexpr const char* kTestPatternSetting = "ORVEX_CAPTURE_TEST_PATTERN";

// False when GStreamer can't start; every later call then finds nothing.
bool Init();

// Friendly names of the video input devices, in the order found.
std::vector<std::string> EnumVideoDevices();

// Raw format names of the capture layer for the control's subtype names ("YUY2" -> "YUY2",
// "RGB24" -> "BGR", ...); empty when the source is left to choose.
std::string RawFormatForSubtype(const std::string& subtype);

// One frame: 24-bit rows, bottom row first, rows padded to 4 bytes. Writable in place.
using FrameFn = std::function<void(uint8_t* bits, size_t length, int width, int height, int stride)>;

class Graph {
public:
    Graph();
    ~Graph();
    Graph(const Graph&) = delete;
    Graph& operator=(const Graph&) = delete;

    // Binds the source of the first device of that name that yields one (exact, case-sensitive).
    bool BindSource(const std::string& deviceName);
    bool HasSource() const;
    // The format asked of the source at the next Connect; parts the source can't give are dropped.
    void RequestFormat(const std::string& rawFormat, int width, int height);

    // Source -> converter -> BGR grabber. Fixes the frame size; false when the source offers no
    // raw video or the elements can't be linked.
    bool Connect();
    bool Connected() const;
    // Unlinks the grabber side and returns the graph to nothing running.
    bool Disconnect();
    // The grabber's frame size once connected (24 bits).
    bool ConnectedFormat(int* width, int* height) const;

    bool Run();
    bool Pause();
    bool Stop();
    bool Running() const;

    // Replaces the frame callback; after it returns, the old one is no longer running.
    void SetFrameCallback(FrameFn fn);

    // Samples the grabber has passed on so far.
    uint64_t SampleCount() const;
    // Waits until a sample beyond `after` has passed, at most timeoutMs; false on time-out.
    bool WaitForSampleAfter(uint64_t after, int timeoutMs);

    // The source's properties as "name = value" lines (readable ones).
    std::vector<std::string> SourceProperties() const;
    // The raw formats the source offers with their frame sizes (for a size range, the usual
    // sizes inside it).
    struct Choice {
        std::string format;
        int width = 0, height = 0;
    };
    std::vector<Choice> SourceChoices() const;

private:
    struct Impl;
    Impl* impl_;
};

}  // namespace capture
