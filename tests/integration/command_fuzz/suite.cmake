# The fuzz makes calls for 20 s, then may wait for a last batch of four calls of up to 60 s
# each (see kCallBound), then ends the host; its own bound must fire before this one.
set(suite_timeout 600)
