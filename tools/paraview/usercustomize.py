"""Lets Debian 12's ParaView 5.11 load Python plugins such as reh_reader.py.

Its plugin loader (paraview.detail.pythonalgorithm) imports
inspect.getargspec, which Python 3.11 no longer has, so every Python plugin
fails to load with "cannot import name 'getargspec'". Python runs a module
named usercustomize at start-up when it finds one on its path; with this
folder on PYTHONPATH, this one puts back getargspec, built on
getfullargspec, before ParaView's loader needs it. reh-paraview (beside
this file in the source, installed with the programs) starts ParaView so:

    PYTHONPATH=/path/to/this/folder PV_PLUGIN_PATH=/path/to/this/folder paraview

On a Python that still has getargspec it does nothing. ParaView lists this
file as an empty plugin when its folder is on PV_PLUGIN_PATH.
"""

import collections
import inspect

paraview_plugin_name = "getargspec shim"

if not hasattr(inspect, "getargspec"):
    _ArgSpec = collections.namedtuple("ArgSpec", "args varargs keywords defaults")

    def _getargspec(func):
        full = inspect.getfullargspec(func)
        return _ArgSpec(full.args, full.varargs, full.varkw, full.defaults)

    inspect.getargspec = _getargspec
