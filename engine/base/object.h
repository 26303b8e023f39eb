// TcvObject: the base of every engine class.
//
// ObjType doubles as the construction-success mark. Each constructor first
// lets its parent run, goes on only when ObjType holds the parent's code, and
// stores its own code once its own set-up has succeeded. A caller that needs
// to know whether an object was built compares ObjType with the expected code
// and destroys the object when it differs.
#pragma once

#include <cstdint>

enum : int32_t {
  otObject = 1,
  otIndexTag = 0x10,
  otCollection = 0x1000,  // TcvCollection and TcvBuffer
  otOpenFileList = 0x1400,
  otIndexList = 0x1600,  // the index framework's key and page lists
  otDiskFile = 0x2000,
  otIndexFile = 0x2001,
  otTableHandler = 0x2101,
  otDBFFile = 0x2111,
  otDBTMemo = 0x2121,
  otFPTMemo = 0x2122,
  otNDXFile = 0x2131,
  otMDXFile = 0x2132,
  otNTXFile = 0x2133,
  otCDXFile = 0x2134,
};

class TcvObject {
 public:
  TcvObject() = default;
  virtual ~TcvObject() = default;
  TcvObject(const TcvObject&) = delete;
  TcvObject& operator=(const TcvObject&) = delete;

  int32_t ObjType = otObject;
};

// Runs the object's destructor through its virtual table and frees it; null is ignored.
inline void Dispose(TcvObject* obj) { delete obj; }
