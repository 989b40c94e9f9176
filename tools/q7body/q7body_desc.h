#pragma once
// A compact description of a body, read into the writer's Body, so
// that bodies can be made by hand without code. One statement a line;
// '#' starts a comment; numbers with a point or an exponent are turned
// into 16.16 (coordinates, normals, texture coordinates), whole numbers
// are taken as they stand, and "0x" numbers are hexadecimal. A body's
// radius is whole world units.
//
//   name TEXT | info TEXT | version N | sound N
//   material RECORD               a "MAT5" entry naming a registry record
//   materials                     a "MAT5" table even when it stays empty
//   mesh HEADER [FLAGS]           a new mesh of detail: radius of the first,
//                                 threshold of later ones
//   bone NAME                     a bone of the mesh ("BONE")
//   weights                       the mesh's points carry weights
//   point X Y Z [uv U V] [uv2 U V] [normal X Y Z] [shade S] [weight BONE W]...
//   part [FLAGS]                  a new part of the mesh (marker bits too)
//   group MATERIAL                a new face group of the part
//   face A B C [FLAGS]            a face of the group
//
// A point names only the fields it has; its field mask follows from them.
#include <string>

#include "q7body.h"

namespace q7body {

// False with `error` naming the line and the fault.
bool ParseBodyText(const std::string& text, Body& body, std::string& error);

}  // namespace q7body
