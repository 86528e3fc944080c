/* C interface of the network library. */
#ifndef RNS_H
#define RNS_H
#ifdef __cplusplus
extern "C" {
#endif
const char* rns_version(void);
#ifdef __cplusplus
}
#endif
#endif
