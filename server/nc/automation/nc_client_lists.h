// The objects that opened each NC controller (Control 0 and 1). A list
// holds plain pointers; an object leaves both lists when it goes (its
// destructor), so no pointer outlives its object. The controllers fire
// their events only while their list is not empty.
#pragma once

#include <cstddef>
#include <memory>
#include <mutex>
#include <vector>

namespace zimo::server {

class ZimoNC;

class NcClientLists {
 public:
  static NcClientLists& Get();

  bool Listed(unsigned control, const ZimoNC* object) const;
  // Adds at the head unless listed.
  void Add(unsigned control, ZimoNC* object);
  // True when the object was listed; *emptied when its removal left the
  // list empty.
  bool Remove(unsigned control, const ZimoNC* object, bool* emptied);
  std::size_t Count(unsigned control) const;
  // The listed objects that still live, head first, each held for the
  // caller (an object in its destructor is left out).
  std::vector<std::shared_ptr<ZimoNC>> Snapshot(unsigned control) const;

 private:
  mutable std::mutex mu_;
  std::vector<ZimoNC*> lists_[2];
};

}  // namespace zimo::server
