-- The two answers of the content server that are computed rather than read
-- from a file, for nginx's Lua module: the manifest of a book (POST
-- <base>ltf/ltf.jsp with the form field book_id) and the list of the books
-- served (GET <base>books.json). For the same folder they are the bytes that
-- `quandelle serve` answers (docs/content-server.md): the manifest with
-- every entry that has no "fileurl" given the address of its file on this
-- server, compact, the keys of every object sorted.
--
-- JSON is read and written by dkjson (Debian's lua-dkjson), folders are
-- listed with lfs (lua-filesystem); the configuration loads both when nginx
-- starts (lfs sets a global of its own). Each call runs inside one request
-- of an nginx worker; a worker keeps the manifests it answered while their
-- files stay as they were.
local json = require("dkjson")
local lfs = require("lfs")

local M = {}

-- A plain file name: not empty, not ".", without "/", "\", NUL or "..".
local function plain(name)
  return type(name) == "string" and name ~= "" and name ~= "." and not name:find("[/\\%z]")
      and not name:find("..", 1, true)
end

-- Whether `path` (under the root, its parts plain names) may be served: a
-- regular file that is no symbolic link, in a folder that is none.
local function servable(folder, name)
  return lfs.symlinkattributes(folder, "mode") == "directory"
      and lfs.symlinkattributes(folder .. "/" .. name, "mode") == "file"
end

local function answer(status, type, body)
  ngx.status = status
  ngx.header["Content-Type"] = type
  ngx.header["Content-Length"] = #body
  ngx.header["Cache-Control"] = "no-cache"
  ngx.print(body)
  return ngx.exit(status)
end

-- The first value of a request argument, as the content server reads it:
-- a name without "=" gives "".
local function first(value)
  if type(value) == "table" then value = value[1] end
  if value == true then return "" end
  return value
end

local function is(value, kind)
  local meta = type(value) == "table" and getmetatable(value)
  return meta and meta.__jsontype == kind
end

-- Every key of every object in `value`, sorted byte by byte: the order the
-- content server writes keys in.
local function sortedKeys(value)
  local seen, keys = {}, {}
  local function walk(v)
    if type(v) ~= "table" then return end
    for k, item in pairs(v) do
      if is(v, "object") and not seen[k] then
        seen[k] = true
        keys[#keys + 1] = k
      end
      walk(item)
    end
  end
  walk(value)
  table.sort(keys)
  return keys
end

-- Whole numbers written as the content server writes them, every digit
-- (dkjson would write 14 significant digits): exact up to 2^53, where a
-- Lua number stops holding every whole number.
local function exactIntegers(value)
  if type(value) == "number" then
    if value ~= math.floor(value) or math.abs(value) >= 2 ^ 53 then return value end
    local text = value == 0 and "0" or string.format("%.0f", value)
    return setmetatable({}, { __tojson = function() return text end })
  end
  if type(value) == "table" and value ~= json.null then
    for k, v in pairs(value) do value[k] = exactIntegers(v) end
  end
  return value
end

local function encode(value)
  return json.encode(value, { keyorder = sortedKeys(value) })
end

-- The text of a "filetype" value: a string as it is, anything else as JSON.
local function typeText(value)
  if value == nil then return "" end
  if type(value) == "string" then return value end
  return encode(value)
end

-- The answers given, by book, scheme and host, with the identity of the
-- manifest file they were made from (inode, length, times of change): a
-- worker asked for the same manifest thousands of times a second reads and
-- writes it once, and a manifest renamed into place (as quandelle publish
-- exchanges a site) is another file, answered at once.
local recent, recentCount = {}, 0
local kRecentMax = 1000

function M.manifest(root, base)
  ngx.req.read_body()
  -- The address's own arguments come before the form's, as on the content
  -- server, and the first book_id is the one answered.
  local id = first(ngx.req.get_uri_args(0)["book_id"])
  local kind = ngx.var.http_content_type
  if id == nil and kind and kind:sub(1, 33) == "application/x-www-form-urlencoded" then
    local form = ngx.req.get_post_args(0)
    id = first(form and form["book_id"])
  end
  id = id or ""
  local host = ngx.var.http_host
  if host == nil or host == "" then host = ngx.var.server_addr .. ":" .. ngx.var.server_port end
  local folder = root .. "/books/" .. id
  if not plain(id) or not servable(folder, "manifest.json") then
    return answer(404, "text/plain", 'no book "' .. id .. '"\n')
  end
  local info = lfs.symlinkattributes(folder .. "/manifest.json")
  local identity = info and table.concat({ info.ino, info.size, info.modification, info.change }, ":")
  local key = ngx.var.scheme .. "\0" .. host .. "\0" .. id
  local kept = recent[key]
  if kept and kept.identity == identity then return answer(200, "application/json", kept.body) end
  local file, why = io.open(folder .. "/manifest.json", "rb")
  if not file then
    ngx.log(ngx.ERR, "manifest of book ", id, ": ", why)
    return answer(404, "text/plain", 'no book "' .. id .. '"\n')
  end
  local text = file:read("*a")
  file:close()
  local decoded, at, err = json.decode(text, 1, json.null)
  if err == nil and text:find("[^ \t\r\n]", at) then err = "text after the JSON value at " .. at end
  if err ~= nil then
    ngx.log(ngx.ERR, "manifest of book ", id, " unreadable: ", err)
    return answer(500, "text/plain", "manifest unreadable\n")
  end
  local manifest = exactIntegers(decoded)
  if is(manifest, "array") then
    for _, entry in ipairs(manifest) do
      if is(entry, "object") and entry.fileurl == nil and entry.abbrbook_name ~= nil then
        local ext = typeText(entry.filetype):find("1", 1, true) and ".zip" or ".pak3d"
        local tag = type(entry.abbrbook_name) == "string" and entry.abbrbook_name or ""
        entry.fileurl = ngx.var.scheme .. "://" .. host .. base .. "files/" .. id .. "/" .. tag .. ext
      end
    end
  end
  local body = encode(manifest)
  if recentCount >= kRecentMax then recent, recentCount = {}, 0 end
  if not recent[key] then recentCount = recentCount + 1 end
  recent[key] = { body = body, identity = identity }
  return answer(200, "application/json", body)
end

function M.books(root)
  local ids = setmetatable({}, { __jsontype = "array" })
  local listed, next, folder = pcall(lfs.dir, root .. "/books")
  if listed and lfs.symlinkattributes(root .. "/books", "mode") == "directory" then
    for name in next, folder do
      if plain(name) and servable(root .. "/books/" .. name, "manifest.json") then ids[#ids + 1] = name end
    end
  end
  table.sort(ids)
  return answer(200, "application/json", encode(ids))
end

return M
