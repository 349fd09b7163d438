// shift_copy IN OUT DLON K: a copy of an OSM file moved DLON degrees east, with
// every id raised by K * 10^10 so that copies merged with osmium merge stay apart.
// Only for building the import benchmark's input.
#include <cstdio>
#include <cstdlib>
#include <exception>

#include <osmium/io/any_input.hpp>
#include <osmium/io/any_output.hpp>
#include <osmium/osm.hpp>

int main(int argc, char** argv) {
  if (argc != 5) {
    fprintf(stderr, "usage: shift_copy IN OUT DLON K\n");
    return 2;
  }
  const double dlon = atof(argv[3]);
  const osmium::object_id_type add = atoll(argv[4]) * 10000000000LL;
  try {
    osmium::io::Reader in{argv[1]};
    osmium::io::Header h = in.header();
    h.set("generator", "shift_copy");
    osmium::io::Writer out{argv[2], h, osmium::io::overwrite::allow};
    while (osmium::memory::Buffer buf = in.read()) {
      for (osmium::Node& n : buf.select<osmium::Node>()) {
        n.set_id(n.id() + add);
        const osmium::Location l = n.location();
        if (l.valid()) n.set_location(osmium::Location{l.lon() + dlon, l.lat()});
      }
      for (osmium::Way& w : buf.select<osmium::Way>()) {
        w.set_id(w.id() + add);
        for (osmium::NodeRef& r : w.nodes()) r.set_ref(r.ref() + add);
      }
      for (osmium::Relation& r : buf.select<osmium::Relation>()) {
        r.set_id(r.id() + add);
        for (osmium::RelationMember& m : r.members()) m.set_ref(m.ref() + add);
      }
      out(std::move(buf));
    }
    out.close();
    in.close();
  } catch (const std::exception& e) {
    fprintf(stderr, "shift_copy: %s\n", e.what());
    return 1;
  }
  return 0;
}
