/* For the library's own tests only, not part of its interface: moves the library's monotonic
 * clock forward, so that time-outs are reached without waiting them out; forgets every public key
 * held in memory, and what is known of the keys files, as a process that starts afresh. */
#ifndef LIBRNS_TESTING_H
#define LIBRNS_TESTING_H

#ifdef __cplusplus
extern "C" {
#endif

void rns_testing_clock_advance(double seconds);
void rns_testing_keys_forget(void);

#ifdef __cplusplus
}
#endif

#endif
