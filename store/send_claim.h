// Which conversations a running program is sending in. A send holds a lock on
// a file named for its peer while it runs; the kernel lets go of it when the
// program ends, however it ends. A message marked sending with no claim on
// its conversation has no one left to finish it.
#pragma once

#include <string>

struct Send_Claim {
    int fd = -1; // -1: none held
    std::string path;
};

// Takes a claim by the file at `path` (its folder must exist); false when none
// could be taken. Claims of several programs by one file stand together.
bool send_claim_take(Send_Claim& claim, const std::string& path);
// Lets go of it; the last claim by a file takes the file away.
void send_claim_release(Send_Claim& claim);
// True while a program, this one included, holds a claim by the file.
bool send_claimed(const std::string& path);
