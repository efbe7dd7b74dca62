// The laser-parameter library's exported class: the piercing and the cutting parameter sets of a
// material and a sheet thickness, from the parameter database, as command text or command bytes.
#pragma once
#include <memory>
#include <string>

#define TERNWICK_API __attribute__((visibility("default")))

namespace ternwick {
class Connection;
class Recordset;
}  // namespace ternwick

// A host constructs it, calls Init once, then ShowDlgString or ShowDlgArray (or GetParam and
// GetParamArray with m_material and m_thickness set). The dialog and the messages run on the
// host's window model; the byte arrays hold 50 bytes each.
class TERNWICK_API CLaserParamClass {
public:
    CLaserParamClass();
    virtual ~CLaserParamClass();
    CLaserParamClass(const CLaserParamClass&) = delete;
    CLaserParamClass& operator=(const CLaserParamClass&) = delete;

    // Opens "激光切割机数据库.mdb" of the current directory read-only and checks its three
    // tables; a failure is shown in a message box.
    void Init();
    // Both 1 when the operator chose a material and a non-zero thickness (whatever the lookup
    // found), 0 on Cancel or an empty choice.
    int ShowDlgString(std::string& piercing, std::string& cutting);
    int ShowDlgArray(unsigned char* piercing, unsigned char* cutting);
    // 1 found; 0 not found, the outputs as they were.
    int GetParam(std::string& piercing, std::string& cutting);
    int GetParamArray(unsigned char* piercing, unsigned char* cutting);
    // Appends one byte of command text: "FC 03 ", "FC 02 ", "FC 01 " for 252, 253, 254, else
    // "%2.2X " (a value beyond a byte in full).
    void AddParamItems(std::string& text, int value);
    // Opens the recordset on that command text; a failure is shown in a message box.
    void OpenRecord(std::string& sql);
    // Turn the open recordset's rows into command text or bytes (the last row wins), then close it.
    void GetString(std::string& text);
    void GetParamBit(unsigned char* bytes);

    std::string m_material;
    float m_thickness = 0.0f;  // mm
    std::unique_ptr<ternwick::Recordset> m_recordset;
    std::unique_ptr<ternwick::Connection> m_connection;
    int m_row = -1;  // 序号 of the last lookup, -1 none
};
