// Resource ids of the camera's context menu and of the capture control's property frame.
#pragma once

namespace res {

constexpr int kMenuCamera = 178;           // "相机控制"
constexpr int kCmdVideoProperty1 = 32881;  // "属性1": the capture source's properties
constexpr int kCmdVideoProperty2 = 32882;  // "属性2": the formats the source offers
constexpr int kDlgCapturePropertyFrame = 30100;
constexpr int kIdCapturePropertyList = 1000;

}  // namespace res
