// The routing table listing, shared by route and netstat -r.
#pragma once

// Prints /proc/net/route: numeric goes into INET_rresolve's numeric bits (0 resolves
// names); extended picks the MSS, Window and irtt columns instead of Metric, Ref, Use.
void displayroutes(int numeric, int extended);
