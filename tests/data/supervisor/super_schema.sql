CREATE TABLE definition_info (id int, crc int, version int, data blob);
CREATE TABLE entrypoint_info (id int, crc int, version int, data blob);
CREATE TABLE dependency (epid int, dependid int, type text);
CREATE TABLE curriculum (useroid int, seq int, deflt boolean, epid int);
CREATE TABLE cachedcurriculum (useroid int, seq int, epid int);
CREATE TABLE startpoints (startingPointCurriculum text, defaultEntryPoint text);
CREATE TABLE userinfo (useroid int, timestamp text, cachedstartpoint text);
CREATE TABLE avail_ep_info (id int, crc int, version int);
