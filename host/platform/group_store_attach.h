// group_store_attach.h - the store sc_get_group reads: this process's own, or a file attached
//
// The adaptor between the store engine (group_store_shm.h) and the stand-in
// sc_get_group the module calls: which store is read, and waiting for one
// that is not there yet.
#pragma once

#include <functional>
#include <string>
#include <vector>

#include "group_store_shm.h"

namespace vantrel::groupstore {

// The store sc_get_group reads. Until a file is attached it reads local(), a
// store of this process's own that tests fill directly; detach() goes back
// to it. attach() and detach() must not race with sc_get_group.
//
// attach() opens the store now or fails. attach_when_present() attaches the
// path in any case: when nothing is at it yet (*waiting is then true), or it
// is refused (false, with the reason), sc_get_group looks for it again, at
// most every ATTACH_RETRY, and reads it once it is a store. A store that
// becomes unreadable is reported once on standard error; one that is lost is
// let go and looked for again.
bool attach(const std::string &path, std::string *error);
bool attach_when_present(const std::string &path, bool *waiting, std::string *error);
Store &local();
void detach();

// Store::read on the store sc_get_group reads.
bool read_current(const std::string &group, std::vector<Member> *members);

// What the program knows of who would make a store that is not there (the host: who is
// on the bus), asked each time read_current says so and printed as a line of its own
// after it; an empty text adds nothing. Set before the first read.
void set_missing_note(std::function<std::string()> note);

} // namespace vantrel::groupstore
