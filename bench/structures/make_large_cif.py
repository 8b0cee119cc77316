#!/usr/bin/python3
"""A large synthetic assembly as mmCIF (gzipped when the name ends in .gz),
for timing the structure readers.

    /usr/bin/python3 bench/structures/make_large_cif.py 1000000 -o build/bench/large.cif

Each residue has eight atoms (N, CA, C, O, CB, CG, CD, CE, as a lysine);
chains of 500 residues are named A..Z, AA, AB, ... as assemblies name them,
so that a million atoms take 250 chains. Every 50th residue has its side
chain at two alternate locations, and every 40th residue of a chain is an
insertion (the number of the residue before it, insertion code A). The coordinates follow a helix per chain, on a grid of chains, with
three decimals as the archive writes them. The same arguments give the same
file, byte for byte.
"""

from __future__ import annotations

import argparse
import gzip
import math
import pathlib

_ATOMS = (("N", "N", -1.2, 0.4, 0.0), ("CA", "C", 0.0, 0.0, 0.0), ("C", "C", 1.2, 0.5, 0.3),
          ("O", "O", 1.3, 1.6, 0.8), ("CB", "C", -0.1, -1.5, 0.2), ("CG", "C", 0.4, -2.3, 1.4),
          ("CD", "C", 0.2, -3.8, 1.3), ("CE", "C", 0.7, -4.6, 2.5))
_COLUMNS = ("group_PDB", "id", "type_symbol", "label_atom_id", "label_alt_id", "label_comp_id",
            "label_asym_id", "label_entity_id", "label_seq_id", "pdbx_PDB_ins_code", "Cartn_x",
            "Cartn_y", "Cartn_z", "occupancy", "B_iso_or_equiv", "auth_seq_id", "auth_comp_id",
            "auth_asym_id", "auth_atom_id", "pdbx_PDB_model_num")


def chain_name(k: int) -> str:
    letters = "ABCDEFGHIJKLMNOPQRSTUVWXYZ"
    if k < 26:
        return letters[k]
    k -= 26
    return letters[k // 26 % 26] + letters[k % 26] if k < 676 else f"C{k}"


def rows(atoms: int, chain_length: int):
    serial = 0
    residue = 0
    while serial < atoms:
        c, k = divmod(residue, chain_length)
        chain = chain_name(c)
        ox, oy = 60.0 * (c % 16), 60.0 * (c // 16)
        t = 1.745 * k
        x0, y0, z0 = ox + 2.3 * math.cos(t), oy + 2.3 * math.sin(t), 1.5 * k
        inserted = k > 0 and k % 40 == 0
        icode = "A" if inserted else "?"
        number = k if inserted else k + 1
        for j, (name, element, dx, dy, dz) in enumerate(_ATOMS):
            if serial >= atoms:
                return
            alts = ("A", "B") if residue % 50 == 7 and j >= 5 else (".",)
            for alt in alts:
                serial += 1
                shift = 0.4 if alt == "B" else 0.0
                occupancy = "1.00" if alt == "." else "0.50"
                yield (f"ATOM {serial} {element} {name} {alt} LYS {chain} 1 {number} {icode} "
                       f"{x0 + dx + shift:.3f} {y0 + dy:.3f} {z0 + dz:.3f} {occupancy} "
                       f"{10 + (serial % 700) / 10:.2f} {number} LYS {chain} {name} 1")
        residue += 1


def main() -> None:
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("atoms", type=int)
    parser.add_argument("--chain-length", type=int, default=500)
    parser.add_argument("-o", "--output", required=True)
    args = parser.parse_args()
    text = ["data_LARGE", "#", "loop_"] + [f"_atom_site.{c}" for c in _COLUMNS]
    text.extend(rows(args.atoms, args.chain_length))
    data = ("\n".join(text) + "\n#\n").encode()
    path = pathlib.Path(args.output)
    path.parent.mkdir(parents=True, exist_ok=True)
    path.write_bytes(gzip.compress(data, mtime=0) if path.suffix == ".gz" else data)


if __name__ == "__main__":
    main()
