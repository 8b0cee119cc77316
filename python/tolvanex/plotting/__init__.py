"""Pictures: score heatmaps and contact maps (coevolution), fluctuations
along the chain (elastic networks). matplotlib (its Agg backend) is
imported only when a picture is drawn."""

from .coevolution import plot_contact_map, plot_heatmaps
from .enm import plot_fluctuations

__all__ = ["plot_contact_map", "plot_fluctuations", "plot_heatmaps"]
