"""The interactive page of an elastic network's results (`write_view`):
one self-contained HTML file with a WebGL molecule viewer (3Dmol.js,
inlined) that shows the structure coloured by predicted fluctuation,
B-factors, cross-correlations, and animates the lowest modes.

A layer between the pictures and the public API: it reads the analysis'
results and writes a file, nothing more."""

from .page import MAX_EMBEDDED_CORRELATIONS, view_data, view_html, write_view

__all__ = ["view_data", "view_html", "write_view"]
