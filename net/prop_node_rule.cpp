/*
 * Decides whether a hash may be used as the propagation node. It checks the three destinations
 * derived from the user's own identity first, then the peer kind recorded in the directory, and
 * gives a display name for each refusal.
 */
#include "net/prop_node_rule.h"

#include "lxmf/destination.h"
#include "net/session.h"
#include "store/peer_directory.h"

Prop_Node_Misfit propagation_node_misfit(const Session& session, const Directory* directory,
                                         const Hash& node) {
    // The session knows the identity once created; before that the loaded directory may.
    Hash own = session.identity.hash;
    if (own == Hash{} && directory && directory->own_identity) own = *directory->own_identity;
    // This program runs no propagation node of its own either.
    if (own != Hash{} &&
        (node == delivery_destination_hash(own) || node == node_destination_hash(own) ||
         node == propagation_destination_hash(own)))
        return Prop_Node_Misfit::Own_Address;
    if (!directory) return Prop_Node_Misfit::None;
    // A hash missing from the directory is taken as Propagation, so it falls through to None and
    // is accepted, just as a known propagation peer is.
    switch (directory_find_kind(*directory, node).value_or(Peer_Kind::Propagation)) {
    case Peer_Kind::Lxmf: return Prop_Node_Misfit::Lxmf_Peer;
    case Peer_Kind::Node: return Prop_Node_Misfit::Nomad_Node;
    default: return Prop_Node_Misfit::None;
    }
}

std::string_view prop_node_misfit_name(Prop_Node_Misfit misfit) {
    switch (misfit) {
    case Prop_Node_Misfit::Own_Address: return "your own address";
    case Prop_Node_Misfit::Lxmf_Peer: return "an LXMF peer";
    case Prop_Node_Misfit::Nomad_Node: return "a NomadNet node";
    default: return "";
    }
}
