"""What the document generators share: a two-level page tree and the file writer.

Object 1 is the catalog, 2 the page-tree root, 3 a Helvetica font; the inner nodes of
PER_NODE pages each come next, then whatever the generator adds.
"""

PER_NODE = 50


def start(n):
    """Objects 1..3 and the numbers of the inner nodes for n pages; returns
    (objs, node_nums, next free number)."""
    objs = {1: b"<< /Type /Catalog /Pages 2 0 R >>",
            3: b"<< /Type /Font /Subtype /Type1 /BaseFont /Helvetica >>"}
    nodes = (n + PER_NODE - 1) // PER_NODE
    node_nums = list(range(4, 4 + nodes))
    return objs, node_nums, 4 + nodes


def node_of(node_nums, i):
    """The inner node holding page i."""
    return node_nums[i // PER_NODE]


def write(out_path, objs, node_nums, page_nums, size, root_extra=b""):
    """Fills in the page tree and writes objects 1..size-1 with a classic xref table."""
    objs[2] = (b"<< /Type /Pages /Kids [%s] /Count %d %s>>"
               % (b" ".join(b"%d 0 R" % k for k in node_nums), len(page_nums), root_extra))
    for j, node in enumerate(node_nums):
        kids = page_nums[j * PER_NODE:(j + 1) * PER_NODE]
        objs[node] = (b"<< /Type /Pages /Parent 2 0 R /Kids [%s] /Count %d >>"
                      % (b" ".join(b"%d 0 R" % k for k in kids), len(kids)))
    out = bytearray(b"%PDF-1.7\n%\xe2\xe3\xcf\xd3\n")
    offsets = [0] * size
    for num in range(1, size):
        offsets[num] = len(out)
        out += b"%d 0 obj\n" % num + objs[num] + b"\nendobj\n"
    xref = len(out)
    out += b"xref\n0 %d\n0000000000 65535 f \n" % size
    for num in range(1, size):
        out += b"%010d 00000 n \n" % offsets[num]
    out += b"trailer\n<< /Size %d /Root 1 0 R >>\nstartxref\n%d\n%%%%EOF\n" % (size, xref)
    with open(out_path, "wb") as f:
        f.write(out)
