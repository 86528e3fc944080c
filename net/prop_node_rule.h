// Which hashes can serve as the propagation node: messages uploaded to
// anything else are taken and never delivered.
#pragma once

#include <string_view>

#include "lxmf/hex.h"

struct Directory;
struct Session;

enum class Prop_Node_Misfit { None, Own_Address, Lxmf_Peer, Nomad_Node };

// Why the hash cannot be the propagation node: one of the user's own
// destinations, or a destination heard as an LXMF peer or a NomadNet node (hot
// or in the peer file). A hash never heard is taken: it may be a node not
// heard yet. The directory may be absent.
Prop_Node_Misfit propagation_node_misfit(const Session& session, const Directory* directory,
                                         const Hash& node);
// "your own address", "an LXMF peer", "a NomadNet node"; empty for None.
std::string_view prop_node_misfit_name(Prop_Node_Misfit misfit);
