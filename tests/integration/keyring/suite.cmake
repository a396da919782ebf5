# Many changes at once read every secret of a large configuration for their answers, one
# request to the keyring at a time: on a loaded machine that takes longer than the default.
set(suite_timeout 300)
